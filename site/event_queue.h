// The queue between the site core and a front end's sink: post() never waits for the sink; a
// thread of the queue delivers the events one at a time, in order. The thread is started with
// the first event, so that a program that blocks signals for a watcher of its own before its
// first job hands that mask on to it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "site/events.h"

namespace site {

class Events {
 public:
  explicit Events(Sink& sink);
  // Delivers what was posted, then ends the thread.
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Queues the event for the sink and returns at once. Safe from any thread, also from inside
  // the sink itself.
  void post(Event event);
  // Waits until every event posted before the call has been delivered. Not from inside the sink.
  void flush();

 private:
  void deliver();

  Sink& sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t delivered_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace site
