// A sink that keeps every event of the site core with the thread it arrived on, and lets a test
// wait (with a bound) until the events so far satisfy a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "site/events.h"

namespace site_test {

struct Recorded {
  site::Event event;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

class RecordingSink : public site::Sink {
 public:
  void on_event(const site::Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, std::this_thread::get_id(), std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `pred` holds for the events so far, or the bound passes.
  bool wait_for(const std::function<bool(const std::vector<Recorded>&)>& pred, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return pred(events_); });
  }

  // The events of one type, in order.
  template <typename E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const Recorded& r : events())
      if (const E* e = std::get_if<E>(&r.event)) out.push_back(*e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> events_;
};

// The device an event is about; -1 for events about the run as a whole.
inline int device_of(const site::Event& event) {
  return std::visit(
      [](const auto& e) -> int {
        if constexpr (requires { e.device; }) return e.device;
        else return -1;
      },
      event);
}

}  // namespace site_test
