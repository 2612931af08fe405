// The texts of update notifications: "action=...&status=...&data=...&comment=..." and what a
// host makes of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace site {

struct NotifyText {
  std::string action;        // "progress", "firm", "upload", ...
  std::string status;        // "do", "ok", "fail", "recv", ...
  std::optional<long> data;  // the data field as a number, when it is one
  std::string comment;       // runs to the end of the text (a comment may hold '&')
};

// Splits a notification text into its fields; missing fields stay empty.
NotifyText parse_notify_text(std::string_view text);

// What one notification says about the job's outcome.
enum class Verdict {
  None,     // progress or another reply: the job goes on
  Success,  // action=firm&status=ok
  Failure,  // any status=fail
};
Verdict verdict_of(const NotifyText& t);

// True for a progress report (action=progress).
inline bool is_progress(const NotifyText& t) { return t.action == "progress"; }

}  // namespace site
