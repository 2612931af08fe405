// The host side of libbrevant.so: initialises the library, receives its notifications, runs one
// device's update from the start call to the end-of-job notification (bounded) and releases it.
// The library's callback carries no user data, so there is one host per process; each job
// carries its device number in the job's first host value.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <brevant.h>
#include "tools/fwupdate/confirm.h"
#include "tools/fwupdate/reporter.h"

namespace fwupdate {

struct JobRequest {
  int device = 0;  // number in the run, from 0; unique per run
  std::string url;
  std::string user;
  std::string password;  // wiped by run() once the library has its copy
  std::string file;
  int upgrade_option = 0;
  // Set: after the device reports success, its firmware version must become plan->expected
  // (confirmed, unchanged or unknown instead of updated).
  std::optional<ConfirmPlan> confirm;
};

struct JobRecord {
  JobOutcome outcome;
  int device_type = 0;
  std::string ip;
  int port = 0;
};

class UpdateHost {
 public:
  static UpdateHost& instance();

  // Sets the update log (an empty path: none), initialises the library and registers the
  // callback. Returns IPU1_UpdateInit's result (1 on success).
  int init(Reporter* reporter, int log_level, const std::string& log_path);
  // Undoes init(). When a job could not be released (left_running()), the library is left as
  // it is: its worker still uses the job and the upgrade library.
  void cleanup();

  // Starts one update and waits for its end, at most `timeout` after the start returned;
  // releases the job. Safe to call from several threads at once.
  JobRecord run(JobRequest request, std::chrono::milliseconds timeout);

  // Ctrl-C: no new jobs should be started (the caller asks stop_requested()); running jobs go on.
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // A type-1 job did not end in time: its upgrade worker still reads the job, so neither the job
  // nor the library may be released; the process must leave without cleanup.
  bool left_running() const { return left_running_.load(); }

 private:
  UpdateHost() = default;
  static int32_t on_notify(UpdateJob* job, UpdateNotify* notify);
  void handle(UpdateJob* job, const UpdateNotify* notify);

  struct Slot {
    bool announced = false;  // "started" reported
    bool ended = false;      // end-of-job notification seen
    bool succeeded = false;
    bool failed = false;
    long code = 0;
    std::string comment;
  };
  void announce_locked(int device, Slot& slot, const UpdateJob* job);
  // Polls the device's firmware version after a reported success (no lock held).
  JobOutcome confirm(int device, const JobRequest& request, const ConfirmPlan& plan);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Slot> slots_;
  Reporter* reporter_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> left_running_{false};
  bool initialised_ = false;
};

}  // namespace fwupdate
