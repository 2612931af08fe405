/*
 * Turns the outcomes of a run into names, counts and an exit status. tally() counts the rows, and
 * tally_json() writes those counts beside a device total that its caller supplies.
 * batch_exit_status() works from the rows themselves and uses is_done() to tell a good end from a
 * bad one.
 */
#include "site/outcome.h"

namespace site {

const char* kind_name(JobOutcome::Kind kind) {
  switch (kind) {
    case JobOutcome::Kind::Updated: return "updated";
    case JobOutcome::Kind::Failed: return "failed";
    case JobOutcome::Kind::StartFailed: return "start_failed";
    case JobOutcome::Kind::TimedOut: return "timed_out";
    case JobOutcome::Kind::NotStarted: return "not_started";
    case JobOutcome::Kind::Skipped: return "skipped";
    case JobOutcome::Kind::Confirmed: return "confirmed";
    case JobOutcome::Kind::Unchanged: return "unchanged";
    case JobOutcome::Kind::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

bool is_done(JobOutcome::Kind kind) {
  return kind == JobOutcome::Kind::Updated || kind == JobOutcome::Kind::Skipped || kind == JobOutcome::Kind::Confirmed;
}

Tally tally(const std::vector<SummaryRow>& rows) {
  Tally t;
  for (const SummaryRow& r : rows) {
    switch (r.outcome.kind) {
      case JobOutcome::Kind::Updated: ++t.updated; break;
      // A failed start shares the count of reported failures; only the rows keep the two apart.
      case JobOutcome::Kind::Failed:
      case JobOutcome::Kind::StartFailed: ++t.failed; break;
      case JobOutcome::Kind::TimedOut: ++t.timed_out; break;
      case JobOutcome::Kind::NotStarted: ++t.not_started; break;
      case JobOutcome::Kind::Skipped: ++t.skipped; break;
      case JobOutcome::Kind::Confirmed: ++t.confirmed; break;
      case JobOutcome::Kind::Unchanged: ++t.unchanged; break;
      case JobOutcome::Kind::Unknown: ++t.unknown; break;
    }
  }
  return t;
}

nlohmann::json tally_json(const Tally& t, std::size_t devices) {
  return {{"devices", devices},       {"updated", t.updated},         {"failed", t.failed},
          {"timed_out", t.timed_out}, {"not_started", t.not_started}, {"skipped", t.skipped},
          {"confirmed", t.confirmed}, {"unchanged", t.unchanged},     {"unknown", t.unknown}};
}

int batch_exit_status(const std::vector<SummaryRow>& rows) {
  int code = 0;
  for (const SummaryRow& r : rows) {
    // A 3 outranks a 1 in any order, because the 1 is set only over a 0: Failed, TimedOut, Failed
    // gives 1, 3, 3. No rows give 0.
    if (r.outcome.kind == JobOutcome::Kind::TimedOut || r.outcome.kind == JobOutcome::Kind::Unknown) code = 3;
    else if (!is_done(r.outcome.kind) && code == 0) code = 1;
  }
  return code;
}

}  // namespace site
