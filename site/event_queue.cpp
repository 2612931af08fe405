/*
 * Hands events to the sink on a separate thread; one mutex guards the queue, counters and closing
 * flag, and one condition variable wakes both that thread and flush().
 */
#include "site/event_queue.h"

#include <utility>

namespace site {

Events::Events(Sink& sink) : sink_(sink) {}

Events::~Events() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Events::post(Event event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    ++posted_;
    if (!thread_.joinable()) thread_ = std::thread([this] { deliver(); });
  }
  changed_.notify_all();
}

void Events::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = posted_;
  changed_.wait(lock, [&] { return delivered_ >= wanted; });
}

void Events::deliver() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything delivered
    Event event = std::move(queue_.front());
    queue_.pop_front();
    // The sink runs unlocked, so it may post events itself. Counting only after it returns makes
    // flush() wait for finished deliveries.
    lock.unlock();
    sink_.on_event(event);
    lock.lock();
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace site
