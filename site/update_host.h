// The host side of the update library (brevant): initialises it, takes its notifications by the
// route the front end asks for, runs one device's update from the start call to the end-of-job
// notification (bounded) and releases the job.
//
// Notification routes:
//  - callback: the library calls the host on its own threads (the upgrade library's, the upload
//    client's workers);
//  - window: the library sends each notification as a message to a window of the front end's,
//    and waits until the window has handled it. The front end's window procedure passes every
//    message of that number to UpdateHost::window_message and returns its result; that copies
//    what it needs out of the record (which lives only until the send returns), never waits for
//    a job, and returns at once. When a job's end arrives there, the job is released in that
//    same call (the library allows a release from inside a job's own notification and completes
//    it once the notification has returned); run() then only takes the outcome. The window's
//    thread must not itself wait for a job of the update library (a start, or the end of a
//    job): the library's worker may be waiting in a send to that window. Jobs run on the
//    runner's threads, never on the window's.
//
// The library's notifications carry no user data, so there is one host per process; each job
// carries its run's number and its device's number in the job's two host values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <brevant.h>
#include "site/outcome.h"

namespace site {

// Where the library's notifications go: the callback (no window), or `message` sent to `window`.
struct NotifyRoute {
  HMSGWND window = nullptr;
  std::uint32_t message = 0;

  static NotifyRoute callback() { return {}; }
  static NotifyRoute to_window(HMSGWND window, std::uint32_t message) { return {window, message}; }
  bool is_window() const { return window != nullptr; }
};

struct JobRequest {
  int run = 0;     // the run's number (UpdateHost::next_run)
  int device = 0;  // number in the run, from 0; unique per run
  std::string url;
  std::string user;
  std::string file;
  int upgrade_option = 0;
};

struct JobRecord {
  JobOutcome outcome;
  int device_type = 0;
  std::string ip;
  int port = 0;
};

// What a job's notifications say, as they arrive (on the library's thread or the window's,
// never on the thread that runs the job). Called one at a time per host.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // The job has started: at its first notification or when the start call returned 1.
  virtual void started(int device, int device_type, const std::string& ip, int port) = 0;
  virtual void reply(int device, int device_type, const std::string& text, const std::string& ip, int port, int value1,
                     int value2) = 0;
};

class UpdateHost {
 public:
  static UpdateHost& instance();

  // Sets the update log (an empty path: none), initialises the library and registers the
  // route. Returns IPU1_UpdateInit's result (1 on success). Once per process at a time.
  int init(const NotifyRoute& route, int log_level, const std::string& log_path);
  // Undoes init(). When a job could not be released (left_running()), the library is left as
  // it is: its worker still uses the job and the upgrade library.
  void cleanup();
  bool initialised() const { return initialised_; }

  // The window route: the front end's window procedure hands every message of the route's
  // number to this and returns its result.
  static intptr_t window_message(uintptr_t wparam, intptr_t lparam);

  // A number for a new run, so that runs one after another never take each other's
  // notifications.
  int next_run() { return ++runs_; }

  // Starts one update and waits for its end, at most `timeout` after the start returned, then
  // releases the job. `password` is used by the start call only. Safe from several threads at
  // once; not from the window route's window thread.
  JobRecord run(const JobRequest& request, const std::string& password, std::chrono::milliseconds timeout,
                JobObserver& observer);

  // Jobs started and not released yet: 0 once every job of every run has been released (a job
  // left running counts until the process ends).
  int live_jobs() const { return live_jobs_.load(); }
  // A type-1 job did not end in time: its upgrade worker still reads the job, so neither the job
  // nor the library may be released; the process must leave without cleanup.
  bool left_running() const { return left_running_.load(); }

 private:
  UpdateHost() = default;
  static int32_t BREVANT_CALL on_notify(UpdateJob* job, UpdateNotify* notify);
  void handle(UpdateJob* job, const UpdateNotify* notify);

  struct Slot {
    JobObserver* observer = nullptr;
    bool announced = false;     // "started" reported
    bool ended = false;         // end-of-job notification seen
    bool taken = false;         // run() has read what it needs of the job and waits for its end
    bool released = false;      // released (or being released) where its end arrived (the window route)
    bool runner_keeps = false;  // run() stopped waiting: what becomes of the job is run()'s
    bool succeeded = false;
    bool failed = false;
    long code = 0;
    std::string comment;
  };
  void announce_locked(int device, Slot& slot, const UpdateJob* job);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<int, int>, Slot> slots_;  // (run, device)
  std::atomic<int> runs_{0};
  std::atomic<int> live_jobs_{0};
  std::atomic<bool> left_running_{false};
  // The window route: a job is released where its end arrives, in the window procedure.
  std::atomic<bool> release_on_end_{false};
  bool initialised_ = false;
};

}  // namespace site
