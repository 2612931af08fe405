/*
 * Runs a window procedure on a thread of its own, fed by a queue that mutex_ guards. send() queues
 * a message and sleeps until run() has stored its result, while post() returns at once. Both
 * refuse new messages once closing_ is set, but run() still handles those already queued. The one
 * condition variable serves the window thread and the waiting senders, hence notify_all
 * throughout.
 */
#include "platform/message_window.h"

namespace platform {

// Shared between the sender and the window thread; done and result change only under mutex_.
struct ThreadWindow::Message {
  unsigned int message;
  uintptr_t wparam;
  intptr_t lparam;
  bool wants_result;
  bool done = false;
  intptr_t result = 0;
};

ThreadWindow::ThreadWindow(MsgWindowProc procedure, void* user)
    : record_{{&ThreadWindow::send_thunk, &ThreadWindow::post_thunk}, this}, procedure_(procedure), user_(user) {
  thread_ = std::thread([this] { run(); });
}

ThreadWindow::~ThreadWindow() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

intptr_t ThreadWindow::send_thunk(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return from(window)->send(message, wparam, lparam);
}

int ThreadWindow::post_thunk(MsgWindow* window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return from(window)->post(message, wparam, lparam) ? 1 : 0;
}

intptr_t ThreadWindow::send(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  // Called from within the procedure, waiting would block the very thread that has to answer, so
  // the message is handled directly.
  if (std::this_thread::get_id() == thread_.get_id()) return procedure_(user_, message, wparam, lparam);
  auto item = std::make_shared<Message>(Message{message, wparam, lparam, true});
  std::unique_lock lock(mutex_);
  if (closing_) return 0;
  queue_.push_back(item);
  wake_.notify_all();
  // Ends when the window has handled the message; a closing window handles every queued one.
  wake_.wait(lock, [&] { return item->done; });
  return item->result;
}

bool ThreadWindow::post(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  auto item = std::make_shared<Message>(Message{message, wparam, lparam, false});
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(std::move(item));
  }
  wake_.notify_all();
  return true;
}

void ThreadWindow::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything delivered
    std::shared_ptr<Message> item = queue_.front();
    queue_.pop_front();
    // The procedure runs unlocked, so it can post to its own window and other threads can queue
    // meanwhile.
    lock.unlock();
    const intptr_t result = procedure_(user_, item->message, item->wparam, item->lparam);
    lock.lock();
    item->result = result;
    item->done = true;
    if (item->wants_result) wake_.notify_all();
  }
}

}  // namespace platform
