/*
 * Turns job events into one of three outputs: bars redrawn in place, plain lines, or one JSON
 * object a line. Event methods work under mutex_, which the _locked helpers expect their caller to
 * hold, and write mainly through line_locked() or json_locked(). On a terminal, permanent text
 * goes above the bars: they are erased, the text is printed and they are drawn again, with drawn_
 * counting the lines to take back. A thread begun by the first starting() wakes under the same
 * mutex and shows signs of life for the devices in alive_. A device leaves alive_ as soon as it
 * has other news, at the latest in ended().
 */
#include "tools/fwupdate/reporter.h"

#include <algorithm>
#include <cinttypes>

#include <nlohmann/json.hpp>

#include "tools/fwupdate/json_text.h"
#include "tools/fwupdate/notify_text.h"

namespace fwupdate {

namespace {

constexpr int kBarWidth = 30;

std::string bar(int percent) {
  // Both append counts below are cast to size_t, so a percentage outside 0 to 100 would turn one
  // of them negative and ask for an enormous string.
  const int p = std::clamp(percent, 0, 100);
  // Rounds down, so the bar is full only at 100: 50 fills 15 of the 30 cells, 99 fills 29.
  const int filled = p * kBarWidth / 100;
  std::string s = "[";
  s.append(static_cast<std::size_t>(filled), '#');
  s.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  char pct[16];
  std::snprintf(pct, sizeof pct, "] %3d%%", p);
  return s + pct;
}

// Updated drops its colon when there is no reason and Failed supplies a text of its own; the other
// kinds append the reason as it is.
std::string outcome_line(const JobOutcome& o) {
  switch (o.kind) {
    case JobOutcome::Kind::Updated: return "updated" + (o.reason.empty() ? std::string() : ": " + o.reason);
    case JobOutcome::Kind::Failed:
      return "failed: " + (o.reason.empty() ? std::string("the device reported a failure") : o.reason) + " (result " +
             std::to_string(o.code) + ")";
    case JobOutcome::Kind::StartFailed: return "start failed: [" + std::to_string(o.code) + "] " + o.reason;
    case JobOutcome::Kind::TimedOut: return "timed out: " + o.reason;
    case JobOutcome::Kind::NotStarted: return "not started: " + o.reason;
    case JobOutcome::Kind::Skipped: return "skipped: " + o.reason;
    case JobOutcome::Kind::Confirmed: return "confirmed: " + o.reason;
    case JobOutcome::Kind::Unchanged: return "unchanged: " + o.reason;
    case JobOutcome::Kind::Unknown: return "unknown: " + o.reason;
  }
  // Reached only when kind holds a value outside the enumeration, since the switch names every
  // enumerator.
  return {};
}

// A block that moves back and forth: something is happening, how much is not known.
std::string moving_bar(unsigned tick) {
  constexpr int kBlock = 6;
  constexpr int kTravel = kBarWidth - kBlock;
  // One round trip takes 48 ticks, 24 in each direction, which is 12 s at a redraw every 250 ms.
  const int step = static_cast<int>(tick % (2 * kTravel));
  // Folds the second half of the trip back: step 10 gives 10, step 24 gives 24 (the right end),
  // step 30 gives 18 and step 47 gives 1. The value stays within 0 to kTravel, so the dots after
  // the block never come to a negative count.
  const int at = step < kTravel ? step : 2 * kTravel - step;
  std::string s = "[";
  s.append(static_cast<std::size_t>(at), '.');
  s.append(static_cast<std::size_t>(kBlock), '=');
  s.append(static_cast<std::size_t>(kBarWidth - kBlock - at), '.');
  return s + "]     ";  // as wide as a bar with its percentage
}

// Uses decimal units: 999 gives "999 B" and 1500000 gives "1.5 MB".
std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  else if (bytes < 1000 * 1000) std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  else if (bytes < 1000ull * 1000 * 1000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

// The terminal's redraw period, and in the other modes the longest the ticker sleeps between
// checks.
constexpr auto kRedraw = std::chrono::milliseconds(250);

}  // namespace

// These names are the "result" of the JSON "end" event, and summary() prints them with spaces for
// underscores, so changing one changes both outputs.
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
  return "unknown";
}

// Each row raises one counter, so the counters add up to the number of rows; a failed start counts
// as a failure.
Tally tally(const std::vector<SummaryRow>& rows) {
  Tally t;
  for (const SummaryRow& r : rows) {
    switch (r.outcome.kind) {
      case JobOutcome::Kind::Updated: ++t.updated; break;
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

// The device count is passed in, not summed from the tally, so the caller must hand over the size
// of the same list that was tallied.
nlohmann::json tally_json(const Tally& t, std::size_t devices) {
  return {{"devices", devices},       {"updated", t.updated},         {"failed", t.failed},
          {"timed_out", t.timed_out}, {"not_started", t.not_started}, {"skipped", t.skipped},
          {"confirmed", t.confirmed}, {"unchanged", t.unchanged},     {"unknown", t.unknown}};
}

Reporter::Reporter(Mode mode, bool batch, std::FILE* out, std::chrono::milliseconds alive_every)
    : mode_(mode), batch_(batch), out_(out), alive_every_(alive_every) {}

Reporter::~Reporter() {
  {
    // Setting the flag under the mutex closes the gap between the ticker's check of it and its
    // going to sleep, where the notification would be lost. The lock ends before the join because
    // the ticker needs the mutex to wake and return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  tick_cv_.notify_all();
  // Without any starting() call there is no thread to join.
  if (ticker_.joinable()) ticker_.join();
}

void Reporter::set_firmware_size(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  firmware_bytes_ = bytes;
}

std::string Reporter::alive_text_locked(const Alive& a, std::chrono::steady_clock::time_point now) const {
  // Truncates to whole seconds: 59.9 s shows as 59.
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - a.since).count());
  const std::string size = size_text(firmware_bytes_);
  const std::string what = a.uploading ? "uploading " + size : "starting (asking the device, sending " + size + ")";
  return what + " \u00b7 " + std::to_string(seconds) + " s";
}

void Reporter::tick_locked() {
  // With no device waiting nothing on the screen moves by itself, so the bars are left alone.
  if (alive_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (mode_ == Mode::Terminal) {
    // Every bar is redrawn, not only the moving ones, because erasing works on the block as a
    // whole.
    erase_bars_locked();
    draw_bars_locked();
    return;
  }
  for (auto& [device, a] : alive_) {
    // Each device keeps its own interval. starting() sets last_line to the start time, so the
    // first sign of life comes after a full interval, not at once.
    if (now - a.last_line < alive_every_) continue;
    a.last_line = now;
    if (mode_ == Mode::Json) {
      json_locked(
          nlohmann::json{{"event", "alive"},
                         {"device", device},
                         {"phase", a.uploading ? "uploading" : "starting"},
                         {"bytes", firmware_bytes_},
                         {"elapsed_s", std::chrono::duration_cast<std::chrono::seconds>(now - a.since).count()}});
    } else {
      line_locked(label(device) + alive_text_locked(a, now));
    }
  }
}

void Reporter::ticker() {
  std::unique_lock lock(mutex_);
  // Lines are checked every 250 ms, so one due after 10 s comes about a quarter of a second late
  // at worst in normal running; an alive_every_ of 50 ms shortens the wait to 50 ms.
  const auto every = mode_ == Mode::Terminal ? kRedraw : std::min<std::chrono::milliseconds>(kRedraw, alive_every_);
  while (!stopping_) {
    // Gives up the mutex while it sleeps, so events get through, and holds it again for the tick.
    // The predicate sends early wakeups back to sleep and catches a stop set before the wait
    // began.
    tick_cv_.wait_for(lock, every, [&] { return stopping_; });
    if (stopping_) return;
    ++tick_;
    tick_locked();
  }
}

// Reads names_, so the caller must hold mutex_ although the name does not say so. Devices count
// from 0 inside and from 1 in text: in a batch, device 0 at URL u gives "[1 u] ". JSON events keep
// the number from 0.
std::string Reporter::label(int device) const {
  if (!batch_) return {};
  auto it = names_.find(device);
  return "[" + std::to_string(device + 1) + (it == names_.end() ? "" : " " + it->second) + "] ";
}

// Goes up and clears one line per bar, so the cursor must stand just below the last bar and each
// bar must take one screen row. Leaves drawn_ at 0, which makes a second call do nothing.
void Reporter::erase_bars_locked() {
  for (; drawn_ > 0; --drawn_) std::fputs("\x1b[1A\x1b[2K\r", out_);
}

// Expects the old bars to be erased already, since it adds to drawn_ without resetting it.
void Reporter::draw_bars_locked() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [device, row] : rows_) {
    std::string text = row.label;
    // While a device is in alive_ the moving bar stands in for its percentage and status.
    if (auto a = alive_.find(device); a != alive_.end()) {
      std::fprintf(out_, "\x1b[2K%s%s  %s\n", text.c_str(), moving_bar(tick_).c_str(),
                   alive_text_locked(a->second, now).c_str());
      ++drawn_;
      continue;
    }
    // A negative percentage means no bar; the status then follows the label directly.
    if (row.percent >= 0) text += bar(row.percent);
    if (!row.status.empty()) text += (row.percent >= 0 ? "  " : "") + row.status;
    std::fprintf(out_, "\x1b[2K%s\n", text.c_str());
    ++drawn_;
  }
  std::fflush(out_);
}

void Reporter::line_locked(const std::string& text) {
  // The bars must go before the text is written, or the text would land below them and the next
  // erase would remove the wrong lines.
  if (mode_ == Mode::Terminal) erase_bars_locked();
  std::fprintf(out_, "%s\n", text.c_str());
  if (mode_ == Mode::Terminal) draw_bars_locked();
  // Output to a pipe is normally buffered in blocks; without the flush a reader would see lines
  // long after the event.
  std::fflush(out_);
}

void Reporter::json_locked(const nlohmann::json& object) {
  std::fprintf(out_, "%s\n", json_text(object).c_str());
  std::fflush(out_);
}

void Reporter::starting(int device, const std::string& url, const std::string& user) {
  std::lock_guard lock(mutex_);
  // Stored before label() is called below, so that the first line already carries the URL.
  names_[device] = url;
  const auto now = std::chrono::steady_clock::now();
  // Replaces an earlier entry, so a device started again counts its time from zero.
  alive_[device] = Alive{false, now, now};
  // One thread serves all jobs. It may be created under the lock: ticker() first waits for the
  // mutex, and so runs only after this call has let it go.
  if (!ticker_.joinable()) ticker_ = std::thread([this] { ticker(); });
  if (mode_ == Mode::Json) {
    json_locked(nlohmann::json{{"event", "starting"}, {"device", device}, {"url", url}, {"user", user}});
    return;
  }
  if (mode_ == Mode::Terminal) {
    Row& row = rows_[device];
    row.label = label(device);
    row.status = "asking the device";
  }
  line_locked(label(device) + "updating " + url + " as " + user);
}

void Reporter::started(int device, int type, const std::string& ip, int port) {
  std::lock_guard lock(mutex_);
  // Type 1 reports its own progress; a type-2 file is now on its way with nothing to show for it.
  if (auto a = alive_.find(device); a != alive_.end()) {
    if (type == 2) a->second.uploading = true;
    else alive_.erase(a);
  }
  if (mode_ == Mode::Json) {
    json_locked(
        nlohmann::json{{"event", "started"}, {"device", device}, {"device_type", type}, {"ip", ip}, {"port", port}});
    return;
  }
  const std::string road = type == 1 ? "upgrade port " : "update port ";
  if (mode_ == Mode::Terminal) {
    Row& row = rows_[device];
    row.label = label(device);
    // Lifts the initial -1 to 0 so that a bar appears, but keeps progress that arrived first: 40
    // stays 40.
    row.percent = std::max(row.percent, 0);
    row.status = type == 1 ? "sending" : "uploading";
  }
  line_locked(label(device) + "device type " + std::to_string(type) + ", " + road + ip + ":" + std::to_string(port));
}

void Reporter::notify(int device, int type, const std::string& text, const std::string& ip, int port, int value1,
                      int value2) {
  // Parsed before taking the lock, as it needs only the argument.
  const NotifyText t = parse_notify_text(text);
  std::lock_guard lock(mutex_);
  alive_.erase(device);  // the device speaks for itself from here on
  if (mode_ == Mode::Json) {
    nlohmann::json j{{"event", is_progress(t) ? "progress" : "reply"},
                     {"device", device},
                     {"device_type", type},
                     {"ip", ip},
                     {"port", port},
                     {"text", text},
                     {"value1", value1},
                     {"value2", value2}};
    // The number in the text wins and value1 stands in when there is none: data 42 with value1 7
    // gives 42. The raw text and both values are sent as well.
    if (is_progress(t)) j["percent"] = t.data.value_or(value1);
    json_locked(j);
    return;
  }
  if (mode_ == Mode::Terminal) {
    Row& row = rows_[device];
    row.label = label(device);
    if (is_progress(t)) {
      // Stored as it comes; bar() brings it into range when drawing.
      row.percent = static_cast<int>(t.data.value_or(value1));
      row.status = type == 1 ? "sending" : "device updating";
    } else if (t.action == "upload" && t.status == "recv") {
      row.status = "received by the device";
    }
    // The upgrade road reports progress only: the bar shows it. Every reply of the upload road
    // gets its own line.
    if (type == 1 && is_progress(t)) {
      erase_bars_locked();
      draw_bars_locked();
      return;
    }
    line_locked(label(device) + (t.action == "firm" ? "result: " : "reply: ") + text);
    return;
  }
  if (type == 1 && is_progress(t)) {
    line_locked(label(device) + "progress " + std::to_string(t.data.value_or(value1)) + "%");
  } else {
    line_locked(label(device) + (t.action == "firm" ? "result: " : "reply: ") + text);
  }
}

void Reporter::ended(int device, const JobOutcome& outcome) {
  std::lock_guard lock(mutex_);
  alive_.erase(device);
  if (mode_ == Mode::Json) {
    json_locked(nlohmann::json{{"event", "end"},
                               {"device", device},
                               {"result", kind_name(outcome.kind)},
                               {"code", outcome.code},
                               {"reason", outcome.reason}});
    return;
  }
  if (mode_ == Mode::Terminal) {
    // Leaves drawn_ at 0, so the erase inside line_locked() does nothing and only the remaining
    // devices are drawn again. The name stays in names_ for the label of the closing line.
    erase_bars_locked();
    rows_.erase(device);
  }
  line_locked(label(device) + outcome_line(outcome));
}

void Reporter::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Json) {
    json_locked(nlohmann::json{{"event", "note"}, {"text", text}});
    return;
  }
  line_locked(text);
}

void Reporter::confirming(int device, int expected, const ConfirmStatus& s) {
  // Holds no elapsed time, because plain lines compare it with the last one said; a running clock
  // would make every poll look new.
  const std::string what = s.away ? std::string(s.went_away ? "the device is away (rebooting?)" : "no version answer")
                                  : "the device reports " + std::to_string(s.seen.value_or(0));
  std::lock_guard lock(mutex_);
  // Otherwise draw_bars_locked() would keep showing the moving bar in place of the status set
  // below.
  alive_.erase(device);
  if (mode_ == Mode::Json) {
    nlohmann::json j{{"event", "confirming"}, {"device", device},         {"expected", expected},
                     {"away", s.away},        {"went_away", s.went_away}, {"elapsed_s", s.elapsed.count()}};
    // Null when the device has given no version, so the key is present in every event.
    j["seen"] = s.seen ? nlohmann::json(*s.seen) : nlohmann::json();
    json_locked(j);
    return;
  }
  const std::string text = "confirming firmware version " + std::to_string(expected) + ": " + what + " (" +
                           std::to_string(s.elapsed.count()) + " s)";
  if (mode_ == Mode::Terminal) {
    Row& row = rows_[device];
    row.label = label(device);
    // Drops the percentage bar left from the transfer, leaving only the text.
    row.percent = -1;
    row.status = text;
    erase_bars_locked();
    draw_bars_locked();
    return;
  }
  // Plain lines: one when what the device says changes, and every 10 s while it does not.
  auto& [said, at] = confirm_said_[device];
  // If a line was printed at 20 s, the same answer at 25 s is silent and at 30 s is printed again.
  if (said == what && s.elapsed - at < std::chrono::seconds(10)) return;
  said = what;
  at = s.elapsed;
  line_locked(label(device) + text);
}

void Reporter::name(int device, const std::string& url) {
  std::lock_guard lock(mutex_);
  names_[device] = url;
}

void Reporter::summary(const std::vector<SummaryRow>& rows) {
  const Tally t = tally(rows);
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Json) {
    nlohmann::json event{{"event", "summary"}};
    event.update(tally_json(t, rows.size()));
    json_locked(event);
    return;
  }
  // The bars are not drawn again: the table takes their place.
  if (mode_ == Mode::Terminal) erase_bars_locked();
  // The width of the heading "device", so the column is never narrower than its title.
  std::size_t url_width = 6;
  for (const SummaryRow& r : rows) url_width = std::max(url_width, r.url.size());
  std::fprintf(out_, "\n%-4s %-*s  %-12s %s\n", "#", static_cast<int>(url_width), "device", "result", "reason");
  for (const SummaryRow& r : rows) {
    std::string reason = r.outcome.reason;
    // For these kinds the code is shown in front of the reason.
    if (r.outcome.kind == JobOutcome::Kind::StartFailed || r.outcome.kind == JobOutcome::Kind::Failed ||
        r.outcome.kind == JobOutcome::Kind::Unchanged)
      reason = "[" + std::to_string(r.outcome.code) + "] " + reason;
    std::string result = kind_name(r.outcome.kind);
    // Gives "start failed", which exactly fills the 12 characters of its column.
    std::replace(result.begin(), result.end(), '_', ' ');
    std::fprintf(out_, "%-4d %-*s  %-12s %s\n", r.device + 1, static_cast<int>(url_width), r.url.c_str(),
                 result.c_str(), reason.c_str());
  }
  std::string counts = std::to_string(rows.size()) + " devices: " + std::to_string(t.updated) + " updated, " +
                       std::to_string(t.failed) + " failed, " + std::to_string(t.timed_out) + " timed out, " +
                       std::to_string(t.not_started) + " not started";
  // Counted only when the run had any, so that a plain update run reads as before.
  if (t.skipped) counts += ", " + std::to_string(t.skipped) + " skipped (current)";
  // The three confirmation counts appear together, zeros included, once any of them is above zero.
  if (t.confirmed + t.unchanged + t.unknown > 0)
    counts += ", " + std::to_string(t.confirmed) + " confirmed, " + std::to_string(t.unchanged) + " unchanged, " +
              std::to_string(t.unknown) + " unknown";
  std::fprintf(out_, "%s\n", counts.c_str());
  std::fflush(out_);
}

}  // namespace fwupdate
