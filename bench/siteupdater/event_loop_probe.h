// How long the GUI thread's event loop goes without turning: a precise timer asks to run every
// `interval`; each time it runs late, the loop was busy (drawing, taking events) for that long.
// The stall of one turn is the time since the previous one beyond the interval. On a machine
// with more runnable threads than processors a stall is also time the thread waited for a
// processor; the processor time the GUI thread itself used between two turns tells the window's
// own work apart.
#pragma once

#include <time.h>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace siteupdater_bench {

class EventLoopProbe : public QObject {
 public:
  explicit EventLoopProbe(int interval_ms = 2) : interval_ms_(interval_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      stalls_ms_.push_back(std::max<double>(0.0, static_cast<double>(now - last_) / 1e6 - interval_ms_));
      last_ = now;
      const double cpu = ThreadCpuMs();
      longest_cpu_ms_ = std::max(longest_cpu_ms_, cpu - last_cpu_ms_);
      last_cpu_ms_ = cpu;
    });
  }

  void Start() {
    stalls_ms_.clear();
    clock_.start();
    last_ = 0;
    last_cpu_ms_ = ThreadCpuMs();
    longest_cpu_ms_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }

  double Longest() const { return stalls_ms_.empty() ? 0 : *std::max_element(stalls_ms_.begin(), stalls_ms_.end()); }
  // The stall that 99 % of the turns stay at or under.
  double Percentile99() const {
    if (stalls_ms_.empty()) return 0;
    std::vector<double> sorted = stalls_ms_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  }
  std::size_t Turns() const { return stalls_ms_.size(); }
  // The most processor time the GUI thread used between two turns.
  double LongestCpu() const { return longest_cpu_ms_; }

 private:
  int interval_ms_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<double> stalls_ms_;
  double last_cpu_ms_ = 0, longest_cpu_ms_ = 0;

  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
};

}  // namespace siteupdater_bench
