/*
 * Reads and writes the site's device list and does one piece of background work at a time: an
 * update run, a check or a scan. A Start call fills State and hands the work to the runner or to a
 * worker thread, whose events on_event queues before it wakes the window. Apply, on the window's
 * thread, takes the queue, changes the table's rows and, at the end, frees State for the next
 * Start. Run and check events name devices by number, which table_rows maps to rows, so the
 * table's numbering must hold still until the work has ended.
 */
#include "siteupdater/site_link.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "site/device_list.h"
#include "site/event_queue.h"
#include "site/json_text.h"
#include "site/password.h"
#include "site/report.h"
#include "site/runner.h"
#include "site/scan.h"
#include "site/site_check.h"
#include "site/site_device.h"
#include "site/update_host.h"
#include "siteupdater/command_line.h"
#include "siteupdater/row_events.h"

namespace siteupdater {
namespace {

using Clock = std::chrono::steady_clock;

// The longest user the device list's reader and the update library take.
constexpr std::size_t kMaxUser = 99;

// The most unreadable lines a message names one by one.
constexpr std::size_t kProblemsNamed = 20;

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Line n of the file is element n - 1, which is how Load finds the text of a bad line. "a\r\nb\n"
// gives "a", "b" and a last empty element.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

// The ranges of a Find: one or more of "10.1.2.10-10.1.2.60", "10.1.2.0/24", "10.1.2.7",
// separated by blanks or commas.
bool parse_ranges(const std::string& text, std::vector<site::AddressRange>& ranges, std::string& why) {
  std::string item;
  std::string all(text);
  for (char& c : all)
    if (c == ',' || c == '\t' || c == ';') c = ' ';
  std::istringstream words(all);
  while (words >> item) {
    site::AddressRange range;
    if (!site::parse_range(item, range, &why)) return false;
    ranges.push_back(range);
  }
  if (ranges.empty()) {
    why = "type a range of addresses, such as 10.1.2.10-10.1.2.60 or 10.1.2.0/24";
    return false;
  }
  // The count is taken from the ranges themselves, before StartScan expands them, so an oversized
  // range is refused without its address list being built.
  const std::uint64_t count = site::address_count(ranges);
  if (count > site::kScanAddressLimit) {
    why = "the range holds " + std::to_string(count) + " addresses, more than " +
          std::to_string(site::kScanAddressLimit) + " that a search may ask; split it";
    return false;
  }
  return true;
}

// The number of a dotted IPv4 address, for putting found devices in address order.
std::uint32_t address_value(const std::string& dotted) {
  std::uint32_t value = 0;
  std::istringstream in(dotted);
  std::string part;
  while (std::getline(in, part, '.')) value = value * 256 + static_cast<std::uint32_t>(std::atoi(part.c_str()));
  return value;
}

// A login with not_started set is still made a device, with that text as its password_error. Were
// it dropped, the device numbers would no longer match table_rows.
site::SiteDevice site_device(const SiteRow& row, const DeviceLogin& login) {
  site::SiteDevice d;
  d.line = row.line;
  d.url = row.url;
  d.user = login.user;
  d.password = login.password.reveal();
  d.password_error = login.not_started;
  return d;
}

}  // namespace

// The sink of the site core's events. Its thread only queues them for the window's thread and
// wakes the view once until they have been taken: it never waits for the window.
struct SiteLink::State : site::Sink {
  enum class Work { None, Run, Check, Scan };

  State(std::function<void()> w, site::NotifyRoute r) : wake(std::move(w)), route(r) {}
  // Whatever posts events has to end before the last flush, so the runner and the worker go first.
  // They may still cause a wake until gone is set, so what wake refers to must stay alive until
  // this destructor returns.
  ~State() override {
    stop = true;
    if (runner) runner->stop();
    runner.reset();  // waits for the running jobs and their events
    if (worker.joinable()) worker.join();
    events.flush();
    {
      std::lock_guard lock(mutex);
      gone = true;
    }
    // Last, because the runner's jobs use the library; it is left alone if this State never
    // started it or the host reports work left running.
    if (library_ready && !site::UpdateHost::instance().left_running()) site::UpdateHost::instance().cleanup();
  }

  // The lock is held for the hand-over alone, never while the view is woken: the window's
  // thread takes it too, and must not wait for this thread to be scheduled again.
  void on_event(const site::Event& event) override {
    {
      std::lock_guard lock(mutex);
      pending.push_back(event);
      // Ten events before the next Apply cause one wake. Apply clears woken under the same lock
      // that takes the queue, so a later event wakes again and none is left lying.
      if (woken || gone) return;
      woken = true;
    }
    wake();
  }

  // Marks the work of the worker thread ended, once its events are all with the sink.
  void WorkerDone() {
    // The flush comes first so that Apply, which reads pending and worker_done under one lock, has
    // the last events in hand whenever it sees the flag.
    events.flush();
    {
      std::lock_guard lock(mutex);
      worker_done = true;
      if (woken || gone) return;
      woken = true;
    }
    wake();
  }

  std::function<void()> wake;
  site::NotifyRoute route;

  std::mutex mutex;  // guards what the sink's and the worker's threads hand over
  std::vector<site::Event> pending;
  bool woken = false;
  bool worker_done = false;
  bool gone = false;

  // The window's thread.
  Work work = Work::None;
  bool stopping = false;
  std::atomic<bool> stop{false};
  std::vector<int> table_rows;  // the work's device number -> the table's row
  std::vector<LogPace> pace;
  std::vector<bool> job_ended;  // a run's devices that have had their JobEnded
  std::size_t total = 0, started = 0, ended = 0;
  std::size_t scan_found = 0;
  std::optional<int> current_at;
  std::string scan_user;
  Secret scan_password;
  std::vector<SiteRow> found;
  int can_update = 0, current = 0, cannot = 0;

  // Stays set after one successful init, so later runs skip it; after a failed one the next run
  // tries again.
  bool library_ready = false;
  bool library_failed = false;
  bool has_report = false;
  std::vector<site::SummaryRow> report_rows;
  bool interrupted = false;
  std::string firmware;
  int parallel = 0;

  std::thread worker;
  // Members are destroyed from the last to the first: the runner goes before the queue it posts
  // to, and both before the mutex and pending that on_event uses.
  site::Events events{*this};
  std::unique_ptr<site::Runner> runner;
};

SiteLink::SiteLink(std::function<void()> wake) : SiteLink(std::move(wake), site::NotifyRoute::callback()) {}
SiteLink::SiteLink(std::function<void()> wake, const site::NotifyRoute& route)
    : state_(std::make_unique<State>(std::move(wake), route)) {}
// Runs ~State, which waits for running jobs or the worker, so destroying the link can block.
SiteLink::~SiteLink() = default;

// ---- the site file ----

std::optional<std::string> SiteLink::Load(const std::string& path, LoadedSite& site) {
  // site is touched only once a device has been read, and rows are appended to it. Binary mode
  // keeps the carriage returns, which split_lines strips.
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) return path + " cannot be read";
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return path + " cannot be read";
  const std::string text = all.str();
  site::DeviceList list = site::read_device_list(text);
  const std::vector<std::string> lines = split_lines(text);

  if (list.devices.empty()) {
    std::string why = path + ": ";
    if (list.problems.size() == 1 && list.problems.front().line == 0) return why + list.problems.front().reason;
    why += "no row could be read:";
    for (std::size_t i = 0; i < list.problems.size() && i < kProblemsNamed; ++i) why += "\n" + list.problems[i].text();
    if (list.problems.size() > kProblemsNamed)
      why += "\n(and " + std::to_string(list.problems.size() - kProblemsNamed) + " more)";
    return why;
  }
  for (site::DeviceEntry& d : list.devices) {
    SiteRow row;
    row.line = d.line;
    row.url = std::move(d.url);
    row.user = std::move(d.user);
    row.password_source = d.password_source.describe();
    row.extra = std::move(d.extra);
    inventory_from_columns(row);
    site.rows.push_back(std::move(row));
  }
  site.extra_columns = std::move(list.extra_columns);
  for (const site::ListProblem& p : list.problems) {
    LoadedSite::Unreadable u;
    u.line = p.line;
    u.why = p.reason;
    if (p.line > 0 && static_cast<std::size_t>(p.line) <= lines.size()) u.text = lines[p.line - 1];
    site.unreadable.push_back(std::move(u));
  }
  return std::nullopt;
}

// All rows are converted before anything is written, so a password source that does not parse ends
// the save with the file as it was. A typed password is not written, only the row's
// password_source.
std::optional<std::string> SiteLink::Save(const std::string& path, const std::vector<SiteRow>& rows,
                                          std::vector<std::string> extra_columns,
                                          const std::vector<LoadedSite::Unreadable>& unreadable) {
  if (extra_columns.empty()) {
    // A list without further columns gains the inventory's once a check or a scan has given some
    // row a state; a list that has columns of its own keeps just those.
    const bool inventory = std::any_of(rows.begin(), rows.end(), [](const SiteRow& r) { return !r.state.empty(); });
    if (inventory) extra_columns = inventory_columns();
  }
  std::vector<site::DeviceEntry> entries;
  for (const SiteRow& row : rows) {
    site::DeviceEntry d;
    d.url = row.url;
    d.user = row.user;
    std::string why;
    if (!site::PasswordSource::parse(row.password_source, d.password_source, &why)) return row.url + ": " + why;
    d.extra = inventory_to_columns(row, extra_columns);
    entries.push_back(std::move(d));
  }
  std::string text = site::device_list_text(entries, extra_columns);
  if (!unreadable.empty()) {
    // Kept as comments, so that what was in the file is not lost; the list's reader skips them.
    text += "# Lines that could not be read when the site was opened, as they stood:\n";
    for (const LoadedSite::Unreadable& u : unreadable) text += "#" + u.text + "\n";
  }
  if (!site::write_whole(path, text)) return path + " cannot be written";
  return std::nullopt;
}

// The same parse as in Save and ReadPassword, so a source accepted here is not refused by the
// parse there.
std::optional<std::string> SiteLink::PasswordSourceProblem(const std::string& source) {
  site::PasswordSource s;
  std::string why;
  if (!site::PasswordSource::parse(source, s, &why)) return why;
  return std::nullopt;
}

std::optional<std::string> SiteLink::RangeProblem(const std::string& range) {
  std::vector<site::AddressRange> ranges;
  std::string why;
  if (!parse_ranges(range, ranges, why)) return why;
  return std::nullopt;
}

std::optional<std::string> SiteLink::UserProblem(const std::string& user) {
  // The rules of the device list's reader, so that what is typed can be saved and read back.
  if (user.empty()) return std::string("type the user");
  // Bytes, not letters: 50 letters of two UTF-8 bytes each make 100 and are refused.
  if (user.size() > kMaxUser) return "the user is longer than " + std::to_string(kMaxUser) + " bytes";
  // Taken as unsigned so that the bytes of UTF-8 letters, 0x80 and up, do not turn negative and
  // pass for control characters.
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f) return std::string("the user holds a control character");
  return std::nullopt;
}

// password is replaced only after both the parse and the read have succeeded; on false it keeps
// what it held.
bool SiteLink::ReadPassword(const SiteRow& row, Secret& password, std::string& why) {
  site::PasswordSource source;
  if (!site::PasswordSource::parse(row.password_source, source, &why)) return false;
  std::string value;
  if (!site::read_password(source, row.user + " at " + row.url, nullptr, value, &why)) return false;
  password = Secret(std::move(value));
  return true;
}

// ---- the work ----

void SiteLink::StartRun(const std::vector<SiteRow>& table, std::vector<int> rows, std::vector<DeviceLogin> logins,
                        const std::string& firmware, const RunOptions& options) {
  State& s = *state_;
  // A start while other work is on does nothing and reports nothing; Busy tells beforehand.
  if (s.work != State::Work::None) return;
  std::vector<site::SiteDevice> devices;
  // Device i is row rows[i] with logins[i], so logins needs an entry for each row: with rows 4 and
  // 7, events about device 1 go to row 7.
  for (std::size_t i = 0; i < rows.size(); ++i)
    devices.push_back(site_device(table[static_cast<std::size_t>(rows[i])], logins[i]));
  s.table_rows = std::move(rows);
  s.pace.assign(s.table_rows.size(), LogPace{});
  s.job_ended.assign(s.table_rows.size(), false);
  s.total = s.table_rows.size();
  s.started = s.ended = 0;
  s.stop = false;
  s.stopping = false;
  s.has_report = false;
  s.library_failed = false;
  s.firmware = firmware;
  s.parallel = options.parallel;
  s.work = State::Work::Run;

  if (!s.library_ready) {
    // The library is started by the first run, not by the constructor, so a window that only
    // checks or scans does not start it here. 1 means started; any other value becomes the code of
    // each device's outcome.
    const int r = site::UpdateHost::instance().init(s.route, 0, "");
    s.library_ready = r == 1;
    if (!s.library_ready) {
      // Nothing can start: every device ends not started, as a run that never began.
      s.library_failed = true;
      site::RunEnded ended;
      for (std::size_t i = 0; i < devices.size(); ++i) {
        site::SummaryRow row;
        row.device = static_cast<int>(i);
        row.line = devices[i].line;
        row.url = devices[i].url;
        row.user = devices[i].user;
        row.outcome = {site::JobOutcome::Kind::NotStarted, r,
                       "the update library did not start (" + std::to_string(r) + ")"};
        s.events.post(site::JobEnded{row.device, row.url, false, row.outcome});
        ended.rows.push_back(std::move(row));
      }
      site::wipe_passwords(devices);
      s.events.post(std::move(ended));
      return;
    }
  }
  site::RunOptions o;
  o.firmware = firmware;
  o.parallel = options.parallel;
  o.job_timeout = std::chrono::seconds(options.job_timeout_s);
  o.skip_at_least = options.skip_at_least;
  if (options.confirm_version)
    o.confirm = site::ConfirmPlan{*options.confirm_version, std::chrono::seconds(options.confirm_timeout_s)};
  if (!s.runner) s.runner = std::make_unique<site::Runner>(s.events);
  s.runner->start(std::move(devices), std::move(o));
}

void SiteLink::StartCheck(const std::vector<SiteRow>& table, std::vector<int> rows, std::vector<DeviceLogin> logins,
                          const RunOptions& options) {
  State& s = *state_;
  if (s.work != State::Work::None) return;
  std::vector<site::SiteDevice> devices;
  for (std::size_t i = 0; i < rows.size(); ++i)
    devices.push_back(site_device(table[static_cast<std::size_t>(rows[i])], logins[i]));
  s.table_rows = std::move(rows);
  s.total = s.table_rows.size();
  s.ended = 0;
  s.can_update = s.current = s.cannot = 0;
  s.current_at = options.skip_at_least;
  s.stop = false;
  s.stopping = false;
  // Cleared before the thread starts: a flag left from the last work would make the next Apply
  // join this worker while it is still busy, and the window would freeze.
  s.worker_done = false;
  s.work = State::Work::Check;
  const int parallel = options.parallel;
  // s may be captured by reference because ~State joins the worker before it goes. The old worker
  // was joined in Apply; assigning to a joinable thread would end the program.
  s.worker = std::thread([&s, devices = std::move(devices), parallel]() mutable {
    site::check_site(devices, parallel, &s.events, &s.stop);
    s.WorkerDone();
  });
}

void SiteLink::StartScan(const std::string& range, int port, const std::string& user, Secret password, int parallel,
                         int connect_timeout_ms) {
  State& s = *state_;
  if (s.work != State::Work::None) return;
  std::vector<site::AddressRange> ranges;
  std::string why;
  if (!parse_ranges(range, ranges, why)) return;  // the window core has refused it already
  std::vector<std::uint32_t> addresses = site::expand(ranges);
  site::ScanOptions o;
  o.port = port;
  o.user = user;
  o.password = password.reveal();
  o.parallel = parallel;
  o.connect_timeout = std::chrono::milliseconds(connect_timeout_ms);
  // Kept for Apply, which gives each found device the login the scan used.
  s.scan_user = user;
  s.scan_password = std::move(password);
  s.found.clear();
  s.total = addresses.size();
  s.ended = s.scan_found = 0;
  s.stop = false;
  s.stopping = false;
  s.worker_done = false;
  s.work = State::Work::Scan;
  s.worker = std::thread([&s, addresses = std::move(addresses), o = std::move(o)]() mutable {
    site::scan(addresses, std::move(o), &s.events, &s.stop);
    s.WorkerDone();
  });
}

void SiteLink::Stop() {
  State& s = *state_;
  if (s.work == State::Work::None) return;
  s.stop = true;
  // This only asks: the work counts as going on until Apply has seen its end.
  s.stopping = true;
  if (s.runner) s.runner->stop();
}

bool SiteLink::Busy() const { return state_->work != State::Work::None; }
bool SiteLink::Stopping() const { return state_->stopping; }

SiteLink::Applied SiteLink::Apply(std::vector<SiteRow>& rows) {
  State& s = *state_;
  Applied applied;
  std::vector<site::Event> events;
  bool worker_done = false;
  {
    // The queue is swapped out so that the rows are changed without the lock and the event threads
    // are not held up.
    std::lock_guard lock(s.mutex);
    events.swap(s.pending);
    s.woken = false;
    worker_done = s.worker_done;
  }
  const auto now = Clock::now();
  const auto changed = [&](int row) {
    // The span covers all changed rows and what lies between: rows 7, 4 and 5 give first 4 and
    // last 7.
    applied.first = applied.first < 0 ? row : std::min(applied.first, row);
    applied.last = std::max(applied.last, row);
  };
  const auto table_row = [&](std::size_t device) -> int {
    if (device >= s.table_rows.size()) return -1;
    const int row = s.table_rows[device];
    return row < static_cast<int>(rows.size()) ? row : -1;
  };
  for (const site::Event& event : events) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, site::RunEnded>) {
            // The devices a stop left without their turn have had no event of their own.
            for (const site::SummaryRow& r : e.rows) {
              const std::size_t device = static_cast<std::size_t>(r.device);
              const int row = table_row(device);
              // A device that has had its JobEnded is passed over, or its result would stand in
              // the log twice.
              if (row < 0 || s.job_ended[device]) continue;
              apply_job_event(site::JobEnded{r.device, r.url, false, r.outcome}, rows[static_cast<std::size_t>(row)],
                              s.pace[device], now);
              changed(row);
            }
            s.report_rows = e.rows;
            s.interrupted = e.stopped;
            s.has_report = true;
            applied.ended = true;
          } else if constexpr (std::is_same_v<E, site::Note>) {
            applied.note = e.text;
          } else if constexpr (std::is_same_v<E, site::DeviceChecked>) {
            const int row = table_row(e.row);
            // Counted before the row is looked at, so a device without a row in the table still
            // counts in the tally.
            ++s.ended;
            const std::string update = site::check_update(e.result, s.current_at);
            (update == "yes" ? s.can_update : update == "current" ? s.current : s.cannot)++;
            if (row < 0) return;
            apply_check(e.result, s.current_at, rows[static_cast<std::size_t>(row)]);
            changed(row);
          } else if constexpr (std::is_same_v<E, site::ScanProgress>) {
            s.ended = e.done;
            s.total = e.total;
            s.scan_found = e.found;
          } else if constexpr (std::is_same_v<E, site::DeviceFound>) {
            SiteRow row = found_row(e.entry, s.scan_user);
            row.typed_password = s.scan_password;
            s.found.push_back(std::move(row));
          } else {
            // A job's event: it names its device.
            const int row = table_row(static_cast<std::size_t>(e.device));
            if constexpr (std::is_same_v<E, site::JobStarting>) ++s.started;
            if constexpr (std::is_same_v<E, site::JobEnded>) {
              ++s.ended;
              if (static_cast<std::size_t>(e.device) < s.job_ended.size()) s.job_ended[e.device] = true;
            }
            if (row < 0) return;
            apply_job_event(event, rows[static_cast<std::size_t>(row)], s.pace[static_cast<std::size_t>(e.device)],
                            now);
            changed(row);
          }
        },
        event);
  }

  // A run ends with its RunEnded event, a check or a scan with the worker's flag. Either way the
  // batch has been applied by now, so the counts below are final.
  if (s.work == State::Work::Run && applied.ended) {
    s.runner->wait();  // returns at once: the run has ended
    s.work = State::Work::None;
  } else if ((s.work == State::Work::Check || s.work == State::Work::Scan) && worker_done) {
    // The worker has at most its wake call left, so the wait is short.
    s.worker.join();
    applied.ended = true;
    if (s.work == State::Work::Check) {
      applied.note = "checked " + std::to_string(s.total) + (s.total == 1 ? " device: " : " devices: ") +
                     std::to_string(s.can_update) + " can be updated, " + std::to_string(s.current) + " current, " +
                     std::to_string(s.cannot) + " cannot" + (s.stopping ? " (stopped)" : "");
    } else {
      applied.note = "found " + std::to_string(s.found.size()) + (s.found.size() == 1 ? " device" : " devices") +
                     " at " + std::to_string(s.ended) + " of " + std::to_string(s.total) + " addresses" +
                     (s.stopping ? " (stopped)" : "");
      // In address order, as `fwupdate scan` lists them; they were found in the order they answered.
      std::stable_sort(s.found.begin(), s.found.end(), [](const SiteRow& a, const SiteRow& b) {
        // extra.front() is the address, as found_row puts it in first; two rows with the same
        // address keep the order in which they answered.
        return address_value(a.extra.front().second) < address_value(b.extra.front().second);
      });
      applied.found = std::move(s.found);
      s.found.clear();
      // The found rows hold their own copies by now, so the link's copy is overwritten at once.
      s.scan_password.wipe();
    }
    s.work = State::Work::None;
  } else if (s.work == State::Work::None && applied.ended) {
    applied.ended = false;  // a stale end: nothing of the window's runs
  }
  // Cleared only now, because the notes above still tell by it whether the work was stopped.
  if (applied.ended) s.stopping = false;
  return applied;
}

// ---- the last run ----

bool SiteLink::HasReport() const { return state_->has_report; }

std::string SiteLink::Tally() const { return tally_text(state_->report_rows); }

std::string SiteLink::Progress() const {
  const State& s = *state_;
  const std::string stopping = s.stopping ? " - stopping: no new job starts, the running ones end" : "";
  switch (s.work) {
    case State::Work::Run:
      // With 5 started and 3 ended, 2 run. std::min keeps the unsigned difference from wrapping
      // when devices end without having started: 0 started and 3 ended give 0.
      return "updating: " + std::to_string(s.started - std::min(s.started, s.ended)) + " running, " +
             std::to_string(s.ended) + " of " + std::to_string(s.total) + " ended" + stopping;
    case State::Work::Check:
      return "checking: " + std::to_string(s.ended) + " of " + std::to_string(s.total) + " answered" + stopping;
    case State::Work::Scan:
      return "finding devices: " + std::to_string(s.ended) + " of " + std::to_string(s.total) + " addresses asked, " +
             std::to_string(s.scan_found) + " found" + stopping;
    case State::Work::None: break;
  }
  return {};
}

int SiteLink::ExitCode() const {
  if (state_->library_failed) return kExitStartFailed;
  return site::batch_exit_status(state_->report_rows);
}

std::optional<std::string> SiteLink::SaveReport(const std::string& path, bool csv) const {
  const State& s = *state_;
  // StartRun withdraws the report, so during a run there is nothing to save until RunEnded has
  // been applied.
  if (!s.has_report) return std::string("no run has ended yet");
  // The CSV is made from the rows alone; the JSON also takes the firmware, the parallel count and
  // whether the run was stopped.
  const std::string text =
      csv ? site::run_report_csv(s.report_rows)
          : site::json_text(site::run_report_json(s.report_rows, s.firmware, s.parallel, s.interrupted), 2) + "\n";
  if (!site::write_whole(path, text)) return path + " cannot be written";
  return std::nullopt;
}

}  // namespace siteupdater
