// The job runner of a site: updates every device of a list, up to `parallel` at once, with the
// skip rule and version confirmation, and tells what happens as events (site/events.h).
//
//   site::Events events(sink);                    // the front end's sink
//   site::UpdateHost::instance().init(route, 0, "");
//   site::Runner runner(events);
//   runner.start(site::read_passwords(list, prompt), options);   // returns at once
//   ...                                           // events arrive; runner.stop() at any time
//   runner.wait();                                // every job ended and released
//   runner.rows();                                // the outcomes, also in the RunEnded event
//
// start() returns at once: the jobs run on threads of the runner's own, so a GUI thread can start
// a run and go on drawing. stop() starts no further job; running jobs go on to their end (a job
// is bounded by `job_timeout`, its confirmation by the plan's bound) and are released. wait()
// blocks until then and until every event of the run has been delivered; a GUI learns of the
// end from the RunEnded event instead and calls wait() after it, which then returns at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "site/confirm.h"
#include "site/event_queue.h"
#include "site/outcome.h"
#include "site/site_device.h"
#include "site/update_host.h"

namespace site {

struct RunOptions {
  std::string firmware;  // the firmware file sent to every device
  int upgrade_option = 0;
  int parallel = 4;                                                // jobs at once, at least 1
  std::chrono::milliseconds job_timeout{std::chrono::minutes(5)};  // after the start call returned
  // Devices whose firmware version number is already this or more are skipped (asked first).
  std::optional<int> skip_at_least;
  // After a reported success, the device must report plan->expected (confirmed, unchanged or
  // unknown instead of updated).
  std::optional<ConfirmPlan> confirm;
  // Signs of life (JobWaiting) for each job whose device has not said anything yet.
  std::chrono::milliseconds alive_every{std::chrono::seconds(1)};
  // The reason of a device that a stop left without its turn.
  std::string not_reached = "stopped before its turn";
};

class Runner : private JobObserver {
 public:
  explicit Runner(Events& events);
  // Stops and waits for a run that is still going.
  ~Runner() override;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts the run over `devices` (their passwords read already) and returns at once. The
  // update library must be initialised (UpdateHost::init). One run per runner at a time.
  void start(std::vector<SiteDevice> devices, RunOptions options);
  // No further job is started; running jobs go on to their end.
  void stop();
  bool stop_requested() const { return stop_.load(); }
  // Until every job has ended and been released and every event of the run delivered.
  void wait();
  // Until every job has ended and been released (the events may still be on their way to the
  // sink), or the bound has passed: whether the run has ended.
  bool wait_until_ended(std::chrono::milliseconds bound);
  // Whether the run has ended (every job released; RunEnded posted).
  bool finished() const { return finished_.load(); }

  // The outcome of every device, in the list's order: final once the run has ended.
  std::vector<SummaryRow> rows() const;

 private:
  void run_all();
  void run_device(std::size_t i);
  // Asks the device its firmware version: true when it is already the one wanted.
  bool is_current(const SiteDevice& device, int at_least, SummaryRow& row);
  JobOutcome confirm(int device, const SiteDevice& site_device, const ConfirmPlan& plan);
  void ticker();

  // JobObserver, from the library's notifications.
  void started(int device, int device_type, const std::string& ip, int port) override;
  void reply(int device, int device_type, const std::string& text, const std::string& ip, int port, int value1,
             int value2) override;

  // Signs of life: the jobs whose device has not said anything yet.
  struct Waiting {
    JobWaiting::Phase phase = JobWaiting::Phase::Asking;
    std::chrono::steady_clock::time_point since;
  };
  void quiet(int device);  // the device has spoken (or the job is done): no more signs of life

  Events& events_;
  RunOptions options_;
  std::vector<SiteDevice> devices_;
  std::uint64_t firmware_bytes_ = 0;
  int run_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable tick_;   // wakes the ticker
  std::condition_variable ended_;  // the run has ended
  std::vector<SummaryRow> rows_;
  std::map<int, Waiting> waiting_;
  bool ending_ = false;  // the ticker leaves
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread main_;
  std::thread ticker_;
};

}  // namespace site
