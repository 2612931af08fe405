// A host's own window, as a host with an event loop of its own supplies it: every message is
// handed over to another thread, and send waits there for the procedure's result (as a GUI host
// marshals the call onto its GUI thread). Unlike the platform's ready window, a send never runs
// the procedure on the sending thread.
#pragma once

#include <list>
#include <mutex>
#include <thread>

#include <msg_window.h>

namespace testcommon {

class HandoverWindow {
 public:
  HandoverWindow(MsgWindowProc procedure, void* user) : procedure_(procedure), user_(user) {}
  // Waits for the posted messages still being handled.
  ~HandoverWindow() {
    std::list<std::thread> posted;
    {
      std::lock_guard lock(mutex_);
      posted.swap(posted_);
    }
    for (std::thread& t : posted) t.join();
  }
  HandoverWindow(const HandoverWindow&) = delete;
  HandoverWindow& operator=(const HandoverWindow&) = delete;

  HMSGWND handle() { return &record_.base; }

 private:
  struct Record {
    MsgWindow base;
    HandoverWindow* owner;
  };
  static HandoverWindow* from(MsgWindow* window) { return reinterpret_cast<Record*>(window)->owner; }

  static intptr_t send(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
    HandoverWindow* self = from(window);
    intptr_t result = 0;
    std::thread([&] { result = self->procedure_(self->user_, message, wparam, lparam); }).join();
    return result;
  }
  static int post(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
    HandoverWindow* self = from(window);
    std::lock_guard lock(self->mutex_);
    self->posted_.emplace_back(
        [self, message, wparam, lparam] { self->procedure_(self->user_, message, wparam, lparam); });
    return 1;
  }

  Record record_{{&HandoverWindow::send, &HandoverWindow::post}, this};
  MsgWindowProc procedure_;
  void* user_;
  std::mutex mutex_;
  std::list<std::thread> posted_;
};

}  // namespace testcommon
