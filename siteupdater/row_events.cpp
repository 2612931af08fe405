/*
 * Turns the site core's events into changes of table rows and converts a row's inventory to and
 * from a device list's columns. apply_job_event takes one event at a time and moves a row from
 * asking through uploading, updating and confirming to its result, adding log lines. The caller
 * keeps one LogPace for each device and passes it with the row, as repeated waiting and confirming
 * lines are held back by what it remembers. apply_check and found_row fill a row in one step. No
 * lock is taken here, so row and pace belong to the calling thread.
 */
#include "siteupdater/row_events.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <type_traits>

#include "site/event_text.h"
#include "site/notify_text.h"

namespace siteupdater {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = site::JobOutcome::Kind;

// fwupdate's plain output repeats a line that says the same no more often than this.
constexpr std::chrono::seconds kLogRepeat{10};

Tone tone_of(Kind kind) {
  switch (kind) {
    case Kind::Updated:
    case Kind::Confirmed:
    case Kind::Skipped: return Tone::Good;
    case Kind::TimedOut:
    case Kind::Unchanged:
    case Kind::Unknown: return Tone::Warning;
    case Kind::Failed:
    case Kind::StartFailed:
    case Kind::NotStarted: return Tone::Bad;
  }
  return Tone::Plain;
}

std::string opt_text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

// The whole text must be a decimal number from 0 up that fits an int: "12" gives 12, while an
// empty text, "12a", " 12", "-3" or an overflowing number give nothing.
std::optional<int> number(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string starting_detail(std::uint64_t bytes) { return "asking the device, sending " + site::size_text(bytes); }

}  // namespace

void apply_job_event(const site::Event& event, SiteRow& row, LogPace& pace, Clock::time_point now) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, site::JobStarting>) {
          row.activity = Activity::Asking;
          row.since = now;
          row.percent = -1;
          row.detail = starting_detail(e.firmware_bytes);
          // Counting from zero keeps the waiting line out of the log until the job is ten seconds
          // old: at 9 s nothing is added, at 10 s a line is, and the next comes at 20 s or later.
          pace.alive_said = std::chrono::milliseconds(0);
          row.log.push_back("updating " + e.url + " as " + e.user);
        } else if constexpr (std::is_same_v<E, site::JobWaiting>) {
          // The job's clock, not the window's: the time shown is the time since the job began.
          row.since = now - e.elapsed;
          if (e.phase == site::JobWaiting::Phase::Uploading) {
            row.activity = Activity::Uploading;
            row.detail = "uploading " + site::size_text(e.firmware_bytes);
          } else {
            row.activity = Activity::Asking;
            row.detail = starting_detail(e.firmware_bytes);
          }
          if (e.elapsed - pace.alive_said >= kLogRepeat) {
            pace.alive_said = e.elapsed;
            row.log.push_back(site::waiting_text(e.phase, e.firmware_bytes,
                                                 std::chrono::duration_cast<std::chrono::seconds>(e.elapsed)));
          }
        } else if constexpr (std::is_same_v<E, site::JobStarted>) {
          row.device_type = e.device_type;
          const std::string road = e.device_type == 1 ? "upgrade port " : "update port ";
          row.log.push_back("device type " + std::to_string(e.device_type) + ", " + road + e.ip + ":" +
                            std::to_string(e.port));
          // Type 2 goes on uploading until its first reply; any other type counts as updating from
          // here on.
          if (e.device_type == 2) {
            row.activity = Activity::Uploading;
            row.detail = "uploading";
          } else {
            row.activity = Activity::Updating;
            row.detail.clear();
          }
        } else if constexpr (std::is_same_v<E, site::DeviceReply>) {
          if (e.progress) {
            row.activity = Activity::Updating;
            row.percent = e.percent;
            row.detail.clear();
            if (e.device_type == 1) row.log.push_back("progress " + std::to_string(e.percent) + "%");
            else row.log.push_back("reply: " + e.text);
          } else {
            const bool result = site::parse_notify_text(e.text).action == "firm";
            row.log.push_back((result ? "result: " : "reply: ") + e.text);
            // The device has spoken: it has the file and is working on it.
            if (row.activity != Activity::Updating) {
              // A row already Updating is passed over so that its percentage stays: a text reply
              // after 40% leaves it at 40.
              row.activity = Activity::Updating;
              row.percent = -1;
            }
          }
        } else if constexpr (std::is_same_v<E, site::Confirming>) {
          row.activity = Activity::Confirming;
          row.since = now - e.status.elapsed;
          row.detail = "version " + std::to_string(e.expected) + "? " + site::confirm_what(e.status);
          const std::string what = site::confirm_what(e.status);
          // A line is added when its text changes or ten seconds after the last one added. The
          // pace is moved only then, so the same text at 3 s, 8 s and 13 s is logged at 3 and 13.
          if (pace.confirm_said != what || e.status.elapsed - pace.confirm_at >= kLogRepeat) {
            pace.confirm_said = what;
            pace.confirm_at = e.status.elapsed;
            row.log.push_back(site::confirm_line(e.expected, e.status));
          }
        } else if constexpr (std::is_same_v<E, site::JobEnded>) {
          row.activity = Activity::Idle;
          const Kind kind = e.outcome.kind;
          if (kind == Kind::Updated || kind == Kind::Confirmed) row.percent = 100;
          row.detail = site::kind_name(kind);
          std::replace(row.detail.begin(), row.detail.end(), '_', ' ');  // "start failed", as fwupdate's summary
          // A skipped outcome carries the device's version as its code; the other kinds leave the
          // row's version as it was.
          if (kind == Kind::Skipped) row.version = e.outcome.code;
          row.result = site::outcome_line(e.outcome);
          row.tone = tone_of(kind);
          row.log.push_back(row.result);
        }
      },
      event);
}

void apply_check(const site::CheckRow& checked, std::optional<int> current_at, SiteRow& row) {
  const site::DeviceInfo& info = checked.info;
  row.activity = Activity::Idle;
  row.percent = -1;
  row.detail.clear();
  row.state = site::check_state(checked);
  // Only an answer from a device that was asked, reached and logged in to may replace the
  // inventory; otherwise the values known from before stay in the row.
  if (checked.not_asked.empty() && info.reachable && info.login_accepted) {
    row.device_type = info.device_type;
    row.firmware = info.firmware_text;
    row.version = info.firmware_version;
    row.mac = info.mac;
  }
  const std::string update = site::check_update(checked, current_at);
  row.result = update == "yes" ? "can be updated" : update == "current" ? "current" : update;
  row.tone = update == "yes" || update == "current" ? Tone::Good : Tone::Bad;
  // The check's row as `fwupdate batch --check` lists it, one column a line.
  const std::vector<std::string> cells = site::check_cells(checked, current_at);
  const std::vector<std::string>& columns = site::check_columns();
  row.log.clear();
  for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i)
    if (!cells[i].empty()) row.log.push_back(columns[i] + ": " + cells[i]);
  for (const std::string& refusal : info.refusals) row.log.push_back("refused: " + refusal);
}

// The address goes in as the first extra column and must stay first, because SiteLink::Apply sorts
// the found rows by extra.front().
SiteRow found_row(const site::ScanEntry& entry, const std::string& user) {
  SiteRow row;
  row.url = entry.url;
  row.user = user;
  row.password_source = "prompt";
  row.state = entry.state();
  row.device_type = entry.device_type;
  row.firmware = entry.firmware_text;
  row.version = entry.firmware_version;
  row.mac = entry.mac;
  row.extra.emplace_back("address", entry.address);
  return row;
}

const std::vector<std::string>& inventory_columns() {
  static const std::vector<std::string> columns{"address", "state", "type", "firmware", "version", "mac"};
  return columns;
}

// Reads the typed fields out of extra and leaves extra as it is, so columns with other names pass
// through to the next save. A type other than "1" or "2" becomes 0 and an unreadable version
// becomes none.
void inventory_from_columns(SiteRow& row) {
  for (const auto& [name, value] : row.extra) {
    if (name == "state") row.state = value;
    else if (name == "type") row.device_type = value == "1" ? 1 : value == "2" ? 2 : 0;
    else if (name == "firmware") row.firmware = value;
    else if (name == "version") row.version = number(value);
    else if (name == "mac") row.mac = value;
  }
}

// Gives one pair for each column asked for, in that order, empty where the row has no value. The
// row's fields win over extra: if the file said version 12 and a check found 15, 15 is written.
std::vector<std::pair<std::string, std::string>> inventory_to_columns(const SiteRow& row,
                                                                      const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : columns) {
    std::string value;
    for (const auto& [n, v] : row.extra)
      if (n == name) value = v;
    if (name == "state") value = row.state;
    else if (name == "type") value = row.device_type ? std::to_string(row.device_type) : std::string();
    else if (name == "firmware") value = row.firmware;
    else if (name == "version") value = opt_text(row.version);
    else if (name == "mac") value = row.mac;
    out.emplace_back(name, value);
  }
  return out;
}

std::string tally_text(const std::vector<site::SummaryRow>& rows) {
  // The last line of fwupdate's summary holds the counts.
  std::string summary = site::summary_text(rows);
  while (!summary.empty() && summary.back() == '\n') summary.pop_back();
  // With the trailing newlines gone, the text after the last newline is the tally; a summary of a
  // single line is returned whole.
  const std::size_t nl = summary.rfind('\n');
  return nl == std::string::npos ? summary : summary.substr(nl + 1);
}

}  // namespace siteupdater
