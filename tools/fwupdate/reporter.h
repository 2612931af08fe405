// What fwupdate shows while jobs run: progress bars redrawn in place on a terminal, plain lines
// on a pipe, or one JSON object per event. Every call may come from any thread.
//
// Between a job's start and the device's first reply the update library reports nothing (a
// type-2 upload can take minutes on a slow link), so the reporter shows signs of life of its
// own: on a terminal a moving bar with the firmware size and the time so far, redrawn four times
// a second; on a pipe or as JSON one line or "alive" event every `alive_every` (10 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "tools/fwupdate/confirm.h"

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
// The counts as a JSON object ("devices", "updated", "failed", ...), for the summary event and
// the report.
nlohmann::json tally_json(const Tally& t, std::size_t devices);

class Reporter {
 public:
  enum class Mode { Terminal, Lines, Json };

  // `batch`: lines name their device. Output goes to `out` (not owned).
  Reporter(Mode mode, bool batch, std::FILE* out, std::chrono::milliseconds alive_every = std::chrono::seconds(10));
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // The size of the firmware file being sent, for the signs of life.
  void set_firmware_size(std::uint64_t bytes);

  void starting(int device, const std::string& url, const std::string& user);
  void started(int device, int type, const std::string& ip, int port);
  // A notification of the device: progress reports move the bar, the other replies get a line.
  void notify(int device, int type, const std::string& text, const std::string& ip, int port, int value1, int value2);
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
  void json_locked(const nlohmann::json& object);

  // Signs of life while a job waits for its first reply.
  struct Alive {
    bool uploading = false;  // the start has returned: the file is on its way (type 2)
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point last_line;
  };
  std::string alive_text_locked(const Alive& a, std::chrono::steady_clock::time_point now) const;
  void tick_locked();
  void ticker();  // the thread that shows them

  std::mutex mutex_;
  const Mode mode_;
  const bool batch_;
  std::FILE* const out_;
  std::map<int, Row> rows_;           // running devices, in device order
  std::map<int, std::string> names_;  // device -> URL
  int drawn_ = 0;                     // bar lines on screen below the permanent lines
  // device -> what the last confirmation line said, and when
  std::map<int, std::pair<std::string, std::chrono::seconds>> confirm_said_;
  std::map<int, Alive> alive_;
  const std::chrono::milliseconds alive_every_;
  std::uint64_t firmware_bytes_ = 0;
  unsigned tick_ = 0;  // redraws so far: the moving bar's position
  bool stopping_ = false;
  std::condition_variable tick_cv_;
  // Started with the first job, so that it is created after the program has blocked the signals
  // that its own thread takes (every later thread inherits the mask).
  std::thread ticker_;
};

}  // namespace fwupdate
