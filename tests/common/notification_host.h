// The host of the update library as the tests see it: a notification callback that records
// every notification (its record copied) and wakes whoever waits for the end of a job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <brevant.h>

namespace e2e {

using namespace std::chrono_literals;

struct Seen {
  UpdateJob* job;
  bool has_record;
  std::string text;
  std::string ip;
  int32_t port, value1, value2;
};

// The host: records every notification and wakes whoever waits for the end of a job.
class Host {
 public:
  static Host& get() {
    static Host host;
    return host;
  }
  static int32_t callback(UpdateJob* job, UpdateNotify* notify) {
    Host& h = get();
    std::lock_guard lock(h.mutex_);
    h.seen_.push_back(notify ? Seen{job, true, std::string(notify->text, strnlen(notify->text, sizeof notify->text)),
                                    notify->ip, notify->port, notify->value1, notify->value2}
                             : Seen{job, false, {}, {}, 0, 0, 0});
    h.changed_.notify_all();
    return h.reply_;
  }
  // What callback() returns to the library from now on (0 until set).
  void set_reply(int32_t reply) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
  }
  std::vector<Seen> of(UpdateJob* job) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_)
      if (s.job == job) out.push_back(s);
    return out;
  }
  std::vector<Seen> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits for the end of `job` among the notifications from the `from`-th on (a job may get the
  // address of one freed before: count() before its start skips the older one's).
  bool wait_end(UpdateJob* job, std::chrono::milliseconds bound = 30s, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (seen_[i].job == job && !seen_[i].has_record) return true;
      return false;
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // Forgets what was seen and returns 0 again.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    reply_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  int32_t reply_ = 0;
};

}  // namespace e2e
