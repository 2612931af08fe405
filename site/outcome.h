// How each device of a site run ended, the run's counts, and the exit status a batch run gives
// for them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace site {

// How one device's update ended.
struct JobOutcome {
  // Skipped: not updated, its firmware version is already the one wanted (the skip rule). With
  // version confirmation an update that the device reported as a success ends Confirmed (the
  // device reports the expected version), Unchanged (it restarted and reports another) or
  // Unknown (no expected version within the bound).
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
  int code = 0;        // the device's result (data=), the start code, or the version seen
  std::string reason;  // the device's comment, the start code's text, or why it was not started
};
const char* kind_name(JobOutcome::Kind kind);  // "updated", "failed", "start_failed", ...

// Whether the outcome leaves the device as wanted: updated, confirmed, or skipped as current.
bool is_done(JobOutcome::Kind kind);

// The outcomes of a run, counted.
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

// One device of a run and how it ended.
struct SummaryRow {
  int device = 0;  // from 0, in the order of the site's list
  int line = 0;    // its row in the device list
  std::string url;
  std::string user;
  int device_type = 0;
  std::string address;  // ip:port of the transfer, when known
  JobOutcome outcome;
};

Tally tally(const std::vector<SummaryRow>& rows);
// The counts as a JSON object ("devices", "updated", "failed", ...), for reports and events.
nlohmann::json tally_json(const Tally& t, std::size_t devices);

// The exit status of a batch run: 0 every device done (updated, confirmed or skipped as
// current); 3 a job did not end in time or its version was not seen in time; else 1 when a
// device failed, came back unchanged or was not started.
int batch_exit_status(const std::vector<SummaryRow>& rows);

}  // namespace site
