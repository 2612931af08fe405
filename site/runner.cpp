/*
 * Runs the jobs of a site on worker threads and reports them as events. start() fills the rows and
 * launches two threads: run_all() hands the devices to the workers, and ticker() posts signs of
 * life for the jobs listed in waiting_. Each worker uses only its own entry of devices_, while
 * rows_, waiting_ and ending_ are shared under mutex_. The update host calls back through
 * started() and reply(), which change or remove a job's entry in waiting_.
 */
#include "site/runner.h"

#include <algorithm>
#include <filesystem>

#include "site/device_info.h"
#include "site/notify_text.h"
#include "site/parallel.h"

namespace site {

Runner::Runner(Events& events) : events_(events) {}

Runner::~Runner() {
  // Must come before wait(), which would otherwise last until every remaining device had its turn.
  stop();
  wait();
}

void Runner::start(std::vector<SiteDevice> devices, RunOptions options) {
  // The old threads read devices_ and options_ without a lock, and assigning to a thread that is
  // still joinable would terminate the program.
  wait();  // a run before this one has ended
  devices_ = std::move(devices);
  options_ = std::move(options);
  std::error_code ec;
  const auto size = std::filesystem::file_size(options_.firmware, ec);
  // A size that cannot be read is shown as 0 and does not stop the run.
  firmware_bytes_ = ec ? 0 : static_cast<std::uint64_t>(size);
  run_ = UpdateHost::instance().next_run();
  {
    std::lock_guard lock(mutex_);
    // Each row starts as NotStarted with the not_reached reason, so a device that a stop leaves
    // out already has its final outcome.
    rows_.assign(devices_.size(), SummaryRow{});
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      SummaryRow& row = rows_[i];
      row.device = static_cast<int>(i);
      row.line = devices_[i].line;
      row.url = devices_[i].url;
      row.user = devices_[i].user;
      row.outcome = {JobOutcome::Kind::NotStarted, 0, options_.not_reached};
    }
    waiting_.clear();
    ending_ = false;
  }
  // Both flags are reset before the threads exist, since the workers test stop_ before taking a
  // device.
  stop_ = false;
  finished_ = false;
  ticker_ = std::thread([this] { ticker(); });
  main_ = std::thread([this] { run_all(); });
}

void Runner::stop() { stop_ = true; }

void Runner::wait() {
  // The order matters: run_all() sets ending_, without which the ticker does not leave, and the
  // flush comes last to cover what both threads posted.
  if (main_.joinable()) main_.join();
  if (ticker_.joinable()) ticker_.join();
  events_.flush();
}

std::vector<SummaryRow> Runner::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

void Runner::run_all() {
  for_each_index(
      devices_.size(), options_.parallel, [this](std::size_t i) { run_device(i); }, [this] { return stop_.load(); });
  // The workers have been joined by now, so no job still uses a password. This also covers the
  // devices that a stop left without a turn.
  wipe_passwords(devices_);
  {
    // Changed under the mutex so that the ticker cannot test ending_, miss the notification and
    // sleep on for another interval.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  tick_.notify_all();
  // rows() locks mutex_, which is not recursive, so this must stay above the lock below. It also
  // means RunEnded is already posted when finished_ turns true.
  events_.post(RunEnded{rows(), stop_.load()});
  std::lock_guard lock(mutex_);
  finished_ = true;
  ended_.notify_all();
}

bool Runner::wait_until_ended(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, bound, [&] { return finished_.load(); });
}

bool Runner::is_current(const SiteDevice& device, int at_least, SummaryRow& row) {
  // No answer counts as not current. With at_least 630, a device reporting 630 or 631 is skipped
  // and one reporting 629 is updated; the row changes only on a skip.
  const FirmwareAnswer a = ask_firmware(device.url, device.user, device.password);
  if (!a.version || *a.version < at_least) return false;
  row.device_type = a.device_type;
  row.outcome = {
      JobOutcome::Kind::Skipped, *a.version,
      "current (firmware version " + std::to_string(*a.version) + ", at least " + std::to_string(at_least) + ")"};
  return true;
}

void Runner::run_device(std::size_t i) {
  SiteDevice& d = devices_[i];
  const int device = static_cast<int>(i);
  // The job works on its own copy of the row; finish() stores it under the lock before posting
  // JobEnded, so a sink that calls rows() on that event finds the outcome there.
  SummaryRow row = rows()[i];
  const auto finish = [&](bool named) {
    {
      std::lock_guard lock(mutex_);
      rows_[i] = row;
    }
    events_.post(JobEnded{device, d.url, named, row.outcome});
  };
  if (!d.password_error.empty()) {
    row.outcome = {JobOutcome::Kind::NotStarted, 0, d.password_error};
    finish(false);
    return;
  }
  // A device whose version cannot be read is updated: the update's own start tells what is
  // wrong with it.
  if (options_.skip_at_least && is_current(d, *options_.skip_at_least, row)) {
    wipe(d.password);
    finish(true);
    return;
  }
  {
    // Entered before run(), because started() and reply() look for this entry.
    std::lock_guard lock(mutex_);
    waiting_[device] = Waiting{JobWaiting::Phase::Asking, std::chrono::steady_clock::now()};
  }
  events_.post(JobStarting{device, d.url, d.user, firmware_bytes_});
  const JobRequest request{run_, device, d.url, d.user, options_.firmware, options_.upgrade_option};
  const JobRecord record = UpdateHost::instance().run(request, d.password, options_.job_timeout, *this);
  // The password stays only as long as the version may still have to be confirmed.
  if (!options_.confirm) wipe(d.password);
  row.outcome = record.outcome;
  row.device_type = record.device_type;
  if (!record.ip.empty()) row.address = record.ip + ":" + std::to_string(record.port);
  // Only a reported success is confirmed; other outcomes stand. Confirming needs the password
  // again, so with a plan it is wiped only afterwards.
  if (options_.confirm && row.outcome.kind == JobOutcome::Kind::Updated)
    row.outcome = confirm(device, d, *options_.confirm);
  wipe(d.password);
  // A job that ended without a word from its device still has its entry, and the ticker would go
  // on reporting it.
  quiet(device);
  finish(true);
}

JobOutcome Runner::confirm(int device, const SiteDevice& d, const ConfirmPlan& plan) {
  quiet(device);
  const ConfirmResult c = confirm_version(d.url, d.user, d.password, plan, [&](const ConfirmStatus& s) {
    events_.post(Confirming{device, plan.expected, s});
  });
  const std::string want = std::to_string(plan.expected);
  switch (c.kind) {
    case ConfirmResult::Kind::Confirmed:
      return {JobOutcome::Kind::Confirmed, plan.expected, "firmware version " + want};
    case ConfirmResult::Kind::Unchanged:
      return {JobOutcome::Kind::Unchanged, c.last.seen.value_or(0),
              std::string(c.last.went_away ? "the device came back with" : "the device still reports") +
                  " firmware version " + std::to_string(c.last.seen.value_or(0)) + ", not " + want};
    case ConfirmResult::Kind::Unknown: break;
  }
  // Rounded down to whole seconds: a bound of 90500 ms reads as 90 s.
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(plan.bound).count());
  std::string detail = " (no version seen)";
  // A version seen without a restart means the old firmware still runs; one seen along with a
  // restart is given only as the last seen.
  if (c.last.seen && !c.last.went_away)
    detail = " (it still reports " + std::to_string(*c.last.seen) + " and has not restarted)";
  else if (c.last.seen) detail = " (last seen " + std::to_string(*c.last.seen) + ")";
  return {JobOutcome::Kind::Unknown, 0,
          "the device reported no firmware version " + want + " within " + std::to_string(seconds) + " s" + detail};
}

// If reply() came first, the entry is gone. find() leaves it so, where operator[] would create it
// anew and restart the signs of life.
void Runner::started(int device, int device_type, const std::string& ip, int port) {
  {
    std::lock_guard lock(mutex_);
    // Type 1 reports its own progress; a type-2 file is now on its way with nothing to show for it.
    if (auto w = waiting_.find(device); w != waiting_.end()) {
      if (device_type == 2) w->second.phase = JobWaiting::Phase::Uploading;
      else waiting_.erase(w);
    }
  }
  events_.post(JobStarted{device, device_type, ip, port});
}

void Runner::reply(int device, int device_type, const std::string& text, const std::string& ip, int port, int value1,
                   int value2) {
  quiet(device);  // the device speaks for itself from here on
  const NotifyText t = parse_notify_text(text);
  DeviceReply r{device, device_type, text, ip, port, value1, value2, is_progress(t), -1};
  // The data field wins, and value1 stands in when data is missing or not a number. Other replies
  // keep -1.
  if (r.progress) r.percent = static_cast<int>(t.data.value_or(value1));
  events_.post(std::move(r));
}

void Runner::quiet(int device) {
  std::lock_guard lock(mutex_);
  waiting_.erase(device);
}

// Holds mutex_ except while it sleeps, also while posting. Once quiet() has returned, no further
// JobWaiting for that device can therefore be posted.
void Runner::ticker() {
  // At least 10 ms, since an interval of 0 would make the loop spin.
  const auto every = std::max<std::chrono::milliseconds>(options_.alive_every, std::chrono::milliseconds(10));
  std::unique_lock lock(mutex_);
  for (;;) {
    // A timeout leaves ending_ false and leads to a round of events; the end of the run cuts the
    // sleep short.
    tick_.wait_for(lock, every, [&] { return ending_; });
    if (ending_) return;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [device, w] : waiting_) {
      events_.post(JobWaiting{device, w.phase, firmware_bytes_,
                              std::chrono::duration_cast<std::chrono::milliseconds>(now - w.since)});
    }
  }
}

}  // namespace site
