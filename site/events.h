// What a site run tells its front end, as typed events, and the sink a front end supplies to
// receive them.
//
// The site core writes nothing itself: a front end (fwupdate's terminal, plain-line and JSON
// outputs; a window) shows what the events say. Events reach the sink through an `Events` queue
// (site/event_queue.h) on a thread of the queue's own, one at a time and in the order they were
// posted, so that a slow sink (a terminal that does not keep up, a window busy drawing) never
// holds up a job, and a sink needs no lock against itself. A window's sink does the least it
// can on that thread: it copies the event into a message for its own thread (Qt: a queued
// invocation; Win32: a posted message) and returns.
//
// Every event about a device carries its number in the run: its index in the site's list, from 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "site/confirm.h"
#include "site/outcome.h"
#include "site/scan.h"
#include "site/site_check.h"

namespace site {

// A device's update begins: the update library asks the device what it is and how it takes an
// update, and (type 2) sends the firmware file, all within one start call.
struct JobStarting {
  int device = 0;
  std::string url;
  std::string user;
  std::uint64_t firmware_bytes = 0;
};

// Signs of life while the device has not said anything yet, once per `alive_every` of the run:
// still asking (the start call runs), or uploading (type 2: the start call has returned and the
// file is on its way; the device answers only when it has all of it).
struct JobWaiting {
  enum class Phase { Asking, Uploading };
  int device = 0;
  Phase phase = Phase::Asking;
  std::uint64_t firmware_bytes = 0;
  std::chrono::milliseconds elapsed{0};  // since the job began
};

// The update has started: the device's type and the address and port the firmware goes to.
struct JobStarted {
  int device = 0;
  int device_type = 0;
  std::string ip;
  int port = 0;
};

// A notification of the device, as the update library delivered it: a progress report
// ("action=progress&...", `percent` set) or another reply (received, the result, a failure).
struct DeviceReply {
  int device = 0;
  int device_type = 0;
  std::string text;
  std::string ip;
  int port = 0;
  int value1 = 0;
  int value2 = 0;
  bool progress = false;
  int percent = -1;  // progress reports: the percentage; otherwise -1
};

// After a reported success: what the device answers while its new version is awaited.
struct Confirming {
  int device = 0;
  int expected = 0;
  ConfirmStatus status;
};

// A device is done with: its outcome. `url` names it; `named` is set when the device was asked
// anything (started, or found current), clear for a device that was never asked (its password
// could not be read).
struct JobEnded {
  int device = 0;
  std::string url;
  bool named = false;
  JobOutcome outcome;
};

// A message of the front end or the core about the run as a whole (stopping, waiting ...).
struct Note {
  std::string text;
};

// The run has ended: every job has ended and been released. `stopped`: it was stopped before
// every device had its turn.
struct RunEnded {
  std::vector<SummaryRow> rows;
  bool stopped = false;
};

// A check (nothing is changed): one device has answered, or was not asked.
struct DeviceChecked {
  std::size_t row = 0;  // index in the list that was checked
  CheckRow result;
};

// A scan: how far it has come, and each device found as it answers.
struct ScanProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t found = 0;
};
struct DeviceFound {
  ScanEntry entry;
};

using Event = std::variant<JobStarting, JobWaiting, JobStarted, DeviceReply, Confirming, JobEnded, Note, RunEnded,
                           DeviceChecked, ScanProgress, DeviceFound>;

// The front end's receiver of events. on_event runs on the queue's thread, never on a job's or
// the update library's; it may take its time, but everything after it waits for it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void on_event(const Event& event) = 0;
};

}  // namespace site
