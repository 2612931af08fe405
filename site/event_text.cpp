/*
 * Builds the text a front end shows for update jobs: device labels, outcome lines, progress bars,
 * waiting and confirming messages, and the closing summary table. The functions return strings and
 * print nothing. The two bars share one width, and confirm_line wraps confirm_what; summary_text
 * takes its totals from site::tally and lays out the rows itself.
 */
#include "site/event_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace site {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

// Devices are numbered from 0 inside and from 1 on screen: device 0 named "gate" gives "[1 gate]
// ", and without a name "[1] ". Outside a batch the label is empty.
std::string Labels::operator()(int device) const {
  if (!batch_) return {};
  auto it = names_.find(device);
  return "[" + std::to_string(device + 1) + (it == names_.end() ? "" : " " + it->second) + "] ";
}

std::string outcome_line(const site::JobOutcome& o) {
  using Kind = site::JobOutcome::Kind;
  // A failure without a reason gets a general wording, and an update without one is just
  // "updated". The other kinds print their reason as it stands, even when empty.
  switch (o.kind) {
    case Kind::Updated: return "updated" + (o.reason.empty() ? std::string() : ": " + o.reason);
    case Kind::Failed:
      return "failed: " + (o.reason.empty() ? std::string("the device reported a failure") : o.reason) + " (result " +
             std::to_string(o.code) + ")";
    case Kind::StartFailed: return "start failed: [" + std::to_string(o.code) + "] " + o.reason;
    case Kind::TimedOut: return "timed out: " + o.reason;
    case Kind::NotStarted: return "not started: " + o.reason;
    case Kind::Skipped: return "skipped: " + o.reason;
    case Kind::Confirmed: return "confirmed: " + o.reason;
    case Kind::Unchanged: return "unchanged: " + o.reason;
    case Kind::Unknown: return "unknown: " + o.reason;
  }
  return {};
}

std::string bar(int percent) {
  // Clamping keeps both fill counts from going negative, which the cast to size_t would turn into
  // huge lengths. The division rounds down: 45 percent fills 13 of 30 cells, and only 100 fills
  // them all.
  const int p = std::clamp(percent, 0, 100);
  const int filled = p * kBarWidth / 100;
  std::string s = "[";
  s.append(static_cast<std::size_t>(filled), '#');
  s.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  char pct[16];
  std::snprintf(pct, sizeof pct, "] %3d%%", p);
  return s + pct;
}

std::string moving_bar(unsigned tick) {
  constexpr int kBlock = 6;
  constexpr int kTravel = kBarWidth - kBlock;
  // The block has 24 cells to travel, so a full cycle is 48 ticks. Tick 10 puts it at 10, tick 24
  // at the right end, and tick 30 at 18 on its way back.
  const int step = static_cast<int>(tick % (2 * kTravel));
  const int at = step < kTravel ? step : 2 * kTravel - step;
  std::string s = "[";
  s.append(static_cast<std::size_t>(at), '.');
  s.append(static_cast<std::size_t>(kBlock), '=');
  s.append(static_cast<std::size_t>(kBarWidth - kBlock - at), '.');
  return s + "]     ";  // as wide as a bar with its percentage
}

// Units are decimal: 999 gives "999 B" and 1500 gives "1.5 kB". The unit is chosen before
// rounding, so 999999 reads "1000.0 kB".
std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  else if (bytes < 1000 * 1000) std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  else if (bytes < 1000ull * 1000 * 1000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

std::string waiting_text(site::JobWaiting::Phase phase, std::uint64_t bytes, std::chrono::seconds elapsed) {
  const std::string size = size_text(bytes);
  const std::string what = phase == site::JobWaiting::Phase::Uploading
                               ? "uploading " + size
                               : "starting (asking the device, sending " + size + ")";
  return what + " \u00b7 " + std::to_string(elapsed.count()) + " s";
}

std::string confirm_what(const site::ConfirmStatus& s) {
  // confirm_version sets seen whenever away is false, so the 0 appears only for a status that no
  // poll has filled in.
  return s.away ? std::string(s.went_away ? "the device is away (rebooting?)" : "no version answer")
                : "the device reports " + std::to_string(s.seen.value_or(0));
}

std::string confirm_line(int expected, const site::ConfirmStatus& s) {
  return "confirming firmware version " + std::to_string(expected) + ": " + confirm_what(s) + " (" +
         std::to_string(s.elapsed.count()) + " s)";
}

std::string summary_text(const std::vector<site::SummaryRow>& rows) {
  using Kind = site::JobOutcome::Kind;
  const site::Tally t = site::tally(rows);
  // Starts at the length of the heading "device", so the column is never narrower than its title.
  std::size_t url_width = 6;
  for (const site::SummaryRow& r : rows) url_width = std::max(url_width, r.url.size());
  std::string out;
  char line[64];
  auto row_text = [&](const std::string& number, const std::string& url, const std::string& result,
                      const std::string& reason) {
    // Only the number and the result go through the fixed buffer. The URL and the reason are
    // appended as strings, so their length is not cut.
    std::snprintf(line, sizeof line, "%-4s ", number.c_str());
    std::string text = line + url + std::string(url_width - std::min(url_width, url.size()), ' ') + "  ";
    std::snprintf(line, sizeof line, "%-12s ", result.c_str());
    return text + line + reason + "\n";
  };
  out += "\n" + row_text("#", "device", "result", "reason");
  for (const site::SummaryRow& r : rows) {
    // The code is put in front only for these three kinds; with code 5 and reason "x" the cell
    // reads "[5] x".
    std::string reason = r.outcome.reason;
    if (r.outcome.kind == Kind::StartFailed || r.outcome.kind == Kind::Failed || r.outcome.kind == Kind::Unchanged)
      reason = "[" + std::to_string(r.outcome.code) + "] " + reason;
    std::string result = site::kind_name(r.outcome.kind);
    std::replace(result.begin(), result.end(), '_', ' ');
    out += row_text(std::to_string(r.device + 1), r.url, result, reason);
  }
  std::string counts = std::to_string(rows.size()) + " devices: " + std::to_string(t.updated) + " updated, " +
                       std::to_string(t.failed) + " failed, " + std::to_string(t.timed_out) + " timed out, " +
                       std::to_string(t.not_started) + " not started";
  // Counted only when the run had any, so that a plain update run reads as before.
  if (t.skipped) counts += ", " + std::to_string(t.skipped) + " skipped (current)";
  // The three confirmation counts appear together as soon as one of them is above 0, so the zeros
  // among them are shown too.
  if (t.confirmed + t.unchanged + t.unknown > 0)
    counts += ", " + std::to_string(t.confirmed) + " confirmed, " + std::to_string(t.unchanged) + " unchanged, " +
              std::to_string(t.unknown) + " unknown";
  return out + counts + "\n";
}

}  // namespace site
