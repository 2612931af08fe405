// What fwupdate shows while jobs run: progress bars redrawn in place on a terminal, plain lines
// on a pipe, or one JSON object per event. Every call may come from any thread.
#pragma once

#include <chrono>
#include <cstdio>

#include "confirm.h"
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fwupdate {

// How one device's update ended.
struct JobOutcome {
  // Skipped: not updated, its firmware version is already the one wanted (batch
  // --skip-if-version-at-least). With --confirm-version an update that the device reported as a
  // success ends Confirmed (the device reports the expected version), Unchanged (it reports
  // another) or Unknown (no version within the bound).
  enum class Kind {
    Updated,
    Failed,
    StartFailed,
    TimedOut,
    NotStarted,
    Skipped,
    Confirmed,
    Unchanged,
    Unknown
  } kind = Kind::NotStarted;
  int code = 0;        // the device's result (data=), or the start code
  std::string reason;  // the device's comment, the start code's text, or why it was not started
};
const char* kind_name(JobOutcome::Kind kind);  // "updated", "failed", "start_failed", ...

// The outcomes of a batch, counted.
struct Tally {
  int updated = 0;
  int failed = 0;  // the device reported a failure, or the start failed
  int timed_out = 0;
  int not_started = 0;
  int skipped = 0;
  int confirmed = 0;
  int unchanged = 0;
  int unknown = 0;
};

// One row of the batch summary.
struct SummaryRow {
  int device = 0;  // from 0
  std::string url;
  std::string user;
  int device_type = 0;
  std::string address;  // ip:port of the transfer, when known
  JobOutcome outcome;
};

Tally tally(const std::vector<SummaryRow>& rows);

class Reporter {
 public:
  enum class Mode { Terminal, Lines, Json };

  // `batch`: lines name their device. Output goes to `out` (not owned).
  Reporter(Mode mode, bool batch, std::FILE* out);

  void starting(int device, const std::string& url, const std::string& user);
  void started(int device, int type, const std::string& ip, int port);
  // A notification of the device: progress reports move the bar, the other replies get a line.
  void notify(int device, int type, const std::string& text, const std::string& ip, int port, int value1,
              int value2);
  void ended(int device, const JobOutcome& outcome);
  // After the device reported success: polling its firmware version (ConfirmStatus).
  void confirming(int device, int expected, const ConfirmStatus& status);
  // Names a device that is not started (its lines then carry its URL too).
  void name(int device, const std::string& url);
  // A message of the program itself (stopping, waiting ...).
  void note(const std::string& text);
  void summary(const std::vector<SummaryRow>& rows);

  Mode mode() const { return mode_; }

 private:
  struct Row {
    std::string label;
    int percent = -1;
    std::string status;
  };
  void line_locked(const std::string& text);  // a permanent line above the bars
  void erase_bars_locked();
  void draw_bars_locked();
  std::string label(int device) const;
  void json_locked(const std::string& object);

  std::mutex mutex_;
  const Mode mode_;
  const bool batch_;
  std::FILE* const out_;
  std::map<int, Row> rows_;       // running devices, in device order
  std::map<int, std::string> names_;  // device -> URL
  int drawn_ = 0;                 // bar lines on screen below the permanent lines
  // device -> what the last confirmation line said, and when
  std::map<int, std::pair<std::string, std::chrono::seconds>> confirm_said_;
};

}  // namespace fwupdate
