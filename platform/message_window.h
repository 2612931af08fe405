// A ready window for hosts without an event loop of their own: the host's window procedure runs
// on a thread that belongs to the window. send() waits for the procedure's result (a send from
// the window's own thread calls it directly); post() queues and returns at once. Destruction
// stops new messages, delivers those already queued and ends the thread. On Windows it is a
// message-only window of its own thread; the procedure receives the messages from WM_USER up
// (the system's own messages below WM_USER take the default handling).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// On Windows this brings the window types (msg_window.h includes windows.h there).
#include <msg_window.h>

namespace platform {

class ThreadWindow {
 public:
  ThreadWindow(MsgWindowProc procedure, void* user);
  ~ThreadWindow();
  ThreadWindow(const ThreadWindow&) = delete;
  ThreadWindow& operator=(const ThreadWindow&) = delete;

  // The handle to give to the libraries.
#ifdef _WIN32
  HMSGWND handle() { return window_; }
#else
  HMSGWND handle() { return &record_.base; }
#endif

  intptr_t send(unsigned int message, uintptr_t wparam, intptr_t lparam);
  bool post(unsigned int message, uintptr_t wparam, intptr_t lparam);

 private:
#ifdef _WIN32
  void run();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  MsgWindowProc procedure_;
  void* user_;
  HMSGWND window_ = nullptr;
  std::thread thread_;
#else
  struct Message;
  static intptr_t send_thunk(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);
  static int post_thunk(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam);
  void run();

  // The handle points at `base`; `owner` leads back from it to this window.
  struct Record {
    MsgWindow base;
    ThreadWindow* owner;
  };
  static ThreadWindow* from(MsgWindow* window) { return reinterpret_cast<Record*>(window)->owner; }

  Record record_;
  MsgWindowProc procedure_;
  void* user_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Message> > queue_;
  bool closing_ = false;
  std::thread thread_;
#endif
};

}  // namespace platform
