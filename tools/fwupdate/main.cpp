// fwupdate: updates the firmware of one device (update) or of a list of devices (batch) through
// libbrevant.so; `info` shows what a device answers before an update, without changing it.
//
// Exit status: 0 updated (batch: every device; --confirm-version: confirmed); 1 a device reported
// a failure or came back unchanged (batch: a device failed or was not started); 2 the start
// failed (or the library could not be initialised); 3 a job did not end in time, or its version
// could not be confirmed in time; 64 wrong usage. Ctrl-C stops starting new jobs and waits for the
// running ones; a second Ctrl-C leaves at once (130).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <brevant.h>
#include "platform/console.h"
#include "tools/fwupdate/device_info.h"
#include "tools/fwupdate/device_list.h"
#include "tools/fwupdate/json_text.h"
#include "tools/fwupdate/password.h"
#include "tools/fwupdate/reporter.h"
#include "tools/fwupdate/site_check.h"
#include "tools/fwupdate/update_host.h"

namespace {

using namespace fwupdate;

constexpr int kExitUpdated = 0;
constexpr int kExitDeviceFailed = 1;
constexpr int kExitStartFailed = 2;
constexpr int kExitTimedOut = 3;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;

struct CommonOptions {
  std::string file;
  int option = 0;
  std::string log;
  int log_level = 0;
  bool json = false;
  int timeout_s = 300;
  std::optional<int> confirm_version;
  int confirm_timeout_s = 600;

  std::optional<ConfirmPlan> confirm_plan() const {
    if (!confirm_version) return std::nullopt;
    ConfirmPlan plan;
    plan.expected = *confirm_version;
    plan.bound = std::chrono::seconds(confirm_timeout_s);
    return plan;
  }
};

void add_common(CLI::App* cmd, CommonOptions& o, bool file_required) {
  auto* file = cmd->add_option("--file", o.file, "Firmware file to send")->check(CLI::ExistingFile);
  if (file_required) file->required();
  cmd->add_option("--option", o.option, "Upgrade option (0: upgrade mode 176, else 177)")->capture_default_str();
  cmd->add_option("--log", o.log, "Append the update library's failure lines to this file");
  cmd->add_option("--log-level", o.log_level, "Update log level (3 or more: also a summary line per start)")
      ->check(CLI::Range(0, 127))
      ->capture_default_str();
  cmd->add_flag("--json", o.json, "One JSON object per event on standard output, for scripts");
  cmd->add_option("--timeout", o.timeout_s, "Longest wait, in seconds, for the end of one job after its start")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  cmd->add_option("--confirm-version", o.confirm_version,
                  "After the device reports success, wait until it reports this firmware version number "
                  "(confirmed), or another after going away (unchanged, exit 1), or none in time (unknown, exit 3)")
      ->check(CLI::Range(0, 999999999));
  cmd->add_option("--confirm-timeout", o.confirm_timeout_s, "Longest wait, in seconds, for --confirm-version")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
}

Reporter::Mode output_mode(bool json) {
  if (json) return Reporter::Mode::Json;
  const char* term = std::getenv("TERM");
  if (platform::stdout_is_terminal() && !(term && std::strcmp(term, "dumb") == 0) &&
      platform::enable_terminal_sequences())
    return Reporter::Mode::Terminal;
  return Reporter::Mode::Lines;
}

// Ctrl-C (and SIGTERM, or a console's close): the first asks the host to stop starting jobs,
// the second leaves at once.
class SignalWatch {
 public:
  explicit SignalWatch(Reporter& reporter)
      : watch_(
            [&reporter] {
              reporter.note(
                  "stopping: no new jobs are started; waiting for the running ones to end (Ctrl-C again to leave at "
                  "once)");
              UpdateHost::instance().request_stop();
            },
            "fwupdate: interrupted again, leaving at once\n", kExitInterrupted) {}
  bool interrupted() const { return watch_.interrupted(); }

 private:
  platform::InterruptWatch watch_;
};

// Leaves through the library's cleanup, unless a job had to be left running.
int finish(int code) {
  UpdateHost& host = UpdateHost::instance();
  if (host.left_running()) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  host.cleanup();
  return code;
}

std::uint64_t firmware_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool init_library(Reporter& reporter, const CommonOptions& o) {
  const int r = UpdateHost::instance().init(&reporter, o.log_level, o.log);
  if (r == 1) return true;
  const char* why = r == IPU1_INIT_NO_UPGRADE_LIBRARY ? "the upgrade library cannot be loaded (BREVANT_UPGRADE_LIBRARY)"
                    : r == IPU1_INIT_UPLOAD_CALLBACK  ? "the upload client refused the notification callback"
                                                      : "the upload client did not start";
  std::fprintf(stderr, "fwupdate: the update library did not start (%d): %s\n", r, why);
  return false;
}

// Where one device's password comes from: --password-env, --password-file or the prompt.
struct DeviceLogin {
  std::string url;
  std::string user;
  std::string password_env;
  std::string password_file;
};

void add_login(CLI::App* cmd, DeviceLogin& d) {
  cmd->add_option("URL", d.url, "Device URL (host, host:port, http://host[:port][/path])")->required();
  cmd->add_option("--user", d.user, "Device user id")->required();
  auto* env_opt = cmd->add_option("--password-env", d.password_env, "Read the password from this environment variable");
  auto* file_opt =
      cmd->add_option("--password-file", d.password_file, "Read the password from the first line of this file");
  env_opt->excludes(file_opt);
}

bool read_login_password(const DeviceLogin& d, std::string& password) {
  PasswordSource source;
  if (!d.password_env.empty()) source = {PasswordSource::Kind::Env, d.password_env};
  else if (!d.password_file.empty()) source = {PasswordSource::Kind::File, d.password_file};
  std::string error;
  if (read_password(source, d.user + " at " + d.url, password, &error)) return true;
  std::fprintf(stderr, "fwupdate: %s\n", error.c_str());
  return false;
}

// fwupdate info: what the device answers before an update; changes nothing.
int run_info(const DeviceLogin& d, bool json) {
  std::string password;
  if (!read_login_password(d, password)) return kExitUsage;
  const DeviceInfo info = query_device(d.url, d.user, password);
  wipe(password);
  if (json) std::printf("%s\n", json_text(info_json(info)).c_str());
  else std::fputs(info_lines(info).c_str(), stdout);
  return info_exit_code(info);
}

int run_update(const DeviceLogin& d, const CommonOptions& o) {
  const std::string& url = d.url;
  const std::string& user = d.user;
  std::string password;
  if (!read_login_password(d, password)) return kExitUsage;
  Reporter reporter(output_mode(o.json), false, stdout);
  reporter.set_firmware_size(firmware_size(o.file));
  // Before the library starts any thread, so that every thread inherits the blocked signals.
  SignalWatch signals(reporter);
  if (!init_library(reporter, o)) {
    wipe(password);
    return finish(kExitStartFailed);
  }
  JobRequest request{0, url, user, std::move(password), o.file, o.option, o.confirm_plan()};
  const JobRecord record = UpdateHost::instance().run(std::move(request), std::chrono::seconds(o.timeout_s));
  switch (record.outcome.kind) {
    case JobOutcome::Kind::Updated:
    case JobOutcome::Kind::Confirmed: return finish(kExitUpdated);
    case JobOutcome::Kind::Failed:
    case JobOutcome::Kind::Unchanged: return finish(kExitDeviceFailed);
    case JobOutcome::Kind::StartFailed: return finish(kExitStartFailed);
    case JobOutcome::Kind::TimedOut:
    case JobOutcome::Kind::Unknown: return finish(kExitTimedOut);
    case JobOutcome::Kind::NotStarted:
    case JobOutcome::Kind::Skipped: break;
  }
  return finish(kExitDeviceFailed);
}

// Written beside the target and renamed, so a reader never sees half a file.
bool write_whole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

bool write_report(const std::string& path, const std::vector<SummaryRow>& rows, const std::vector<DeviceEntry>& devices,
                  const CommonOptions& o, int parallel, bool interrupted) {
  nlohmann::json list = nlohmann::json::array();
  for (const SummaryRow& r : rows) {
    list.push_back({{"line", devices[static_cast<std::size_t>(r.device)].line},
                    {"url", r.url},
                    {"user", r.user},
                    {"result", kind_name(r.outcome.kind)},
                    {"code", r.outcome.code},
                    {"reason", r.outcome.reason},
                    {"device_type", r.device_type},
                    {"address", r.address}});
  }
  const nlohmann::json report{{"firmware", o.file},
                              {"parallel", parallel},
                              {"interrupted", interrupted},
                              {"summary", tally_json(tally(rows), rows.size())},
                              {"devices", list}};
  return write_whole(path, json_text(report, 2) + "\n");
}

struct BatchOptions {
  std::string list_path;
  int parallel = 4;
  std::string report_path;
  bool check = false;
  std::string csv_path;
  std::optional<int> skip_at_least;  // devices with this firmware version or newer are not updated
};

// Runs `work(i)` for every index below `count` on up to `parallel` threads, until stop() holds.
template <typename Work, typename Stop>
void for_each_device(std::size_t count, int parallel, Work work, Stop stop) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      if (stop()) return;
      const std::size_t i = next++;
      if (i >= count) return;
      work(i);
    }
  };
  const int threads = std::clamp(parallel, 1, static_cast<int>(count));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
}

// --skip-if-version-at-least: a device whose firmware version number is already `at_least` or
// more is left out (its row says so). A device whose version cannot be read is updated: the
// update's own start tells what is wrong with it.
bool is_current(const DeviceEntry& device, const std::string& password, int at_least, SummaryRow& row) {
  const FirmwareAnswer a = ask_firmware(device.url, device.user, password);
  if (!a.version || *a.version < at_least) return false;
  row.device_type = a.device_type;
  row.outcome = {
      JobOutcome::Kind::Skipped, *a.version,
      "current (firmware version " + std::to_string(*a.version) + ", at least " + std::to_string(at_least) + ")"};
  return true;
}

// batch --check: asks every device what `info` asks, in parallel; updates nothing.
int run_check(const std::vector<DeviceEntry>& devices, std::vector<std::string>& passwords,
              const std::vector<std::string>& password_errors, const BatchOptions& b, bool json) {
  std::vector<CheckRow> rows(devices.size());
  for_each_device(
      devices.size(), b.parallel,
      [&](std::size_t i) {
        rows[i].line = devices[i].line;
        rows[i].user = devices[i].user;
        rows[i].info.url = devices[i].url;
        if (!password_errors[i].empty()) {
          rows[i].not_asked = password_errors[i];
          return;
        }
        rows[i].info = query_device(devices[i].url, devices[i].user, passwords[i]);
        wipe(passwords[i]);
      },
      [] { return false; });
  for (std::string& p : passwords) wipe(p);

  const std::optional<int> current_at = b.skip_at_least;
  const nlohmann::json report = check_json(rows, current_at);
  if (json) std::printf("%s\n", json_text(report).c_str());
  else std::fputs(check_table(rows, current_at).c_str(), stdout);
  int code = check_exit_code(rows);
  if (!b.report_path.empty() && !write_whole(b.report_path, json_text(report, 2) + "\n")) {
    std::fprintf(stderr, "fwupdate: the report %s cannot be written\n", b.report_path.c_str());
    code = std::max(code, kExitDeviceFailed);
  }
  if (!b.csv_path.empty() && !write_whole(b.csv_path, check_csv(rows, current_at))) {
    std::fprintf(stderr, "fwupdate: the table %s cannot be written\n", b.csv_path.c_str());
    code = std::max(code, kExitDeviceFailed);
  }
  return code;
}

int run_batch(const BatchOptions& b, const CommonOptions& o) {
  const std::string& list_path = b.list_path;
  const int parallel = b.parallel;
  const std::string& report_path = b.report_path;
  if (!b.check && o.file.empty()) {
    std::fputs("fwupdate: batch needs --file (or --check to ask the devices only)\n", stderr);
    return kExitUsage;
  }
  std::vector<DeviceEntry> devices;
  std::string error;
  if (!load_device_list(list_path, devices, &error)) {
    std::fprintf(stderr, "fwupdate: %s\n", error.c_str());
    return kExitUsage;
  }
  // Every password is read before the first job, so that prompts do not mix with progress.
  std::vector<std::string> passwords(devices.size());
  std::vector<std::string> password_errors(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    read_password(devices[i].password_source, devices[i].user + " at " + devices[i].url, passwords[i],
                  &password_errors[i]);
  }
  if (b.check) return run_check(devices, passwords, password_errors, b, o.json);

  Reporter reporter(output_mode(o.json), true, stdout);
  reporter.set_firmware_size(firmware_size(o.file));
  // Before the library starts any thread, so that every thread inherits the blocked signals.
  SignalWatch signals(reporter);
  if (!init_library(reporter, o)) {
    for (std::string& p : passwords) wipe(p);
    return finish(kExitStartFailed);
  }
  UpdateHost& host = UpdateHost::instance();
  std::vector<SummaryRow> rows(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    rows[i].device = static_cast<int>(i);
    rows[i].url = devices[i].url;
    rows[i].user = devices[i].user;
    rows[i].outcome = {JobOutcome::Kind::NotStarted, 0, "stopped before its turn (Ctrl-C)"};
  }
  for_each_device(
      devices.size(), parallel,
      [&](std::size_t i) {
        if (!password_errors[i].empty()) {
          rows[i].outcome = {JobOutcome::Kind::NotStarted, 0, password_errors[i]};
          reporter.ended(static_cast<int>(i), rows[i].outcome);
          return;
        }
        if (b.skip_at_least && is_current(devices[i], passwords[i], *b.skip_at_least, rows[i])) {
          wipe(passwords[i]);
          reporter.name(static_cast<int>(i), devices[i].url);
          reporter.ended(static_cast<int>(i), rows[i].outcome);
          return;
        }
        JobRequest request{static_cast<int>(i),     devices[i].url, devices[i].user,
                           std::move(passwords[i]), o.file,         o.option,
                           o.confirm_plan()};
        wipe(passwords[i]);
        const JobRecord record = host.run(std::move(request), std::chrono::seconds(o.timeout_s));
        rows[i].outcome = record.outcome;
        rows[i].device_type = record.device_type;
        if (!record.ip.empty()) rows[i].address = record.ip + ":" + std::to_string(record.port);
      },
      [&] { return host.stop_requested(); });
  const bool interrupted = signals.interrupted();
  for (std::string& p : passwords) wipe(p);

  reporter.summary(rows);
  int code = kExitUpdated;
  for (const SummaryRow& r : rows) {
    const bool done = r.outcome.kind == JobOutcome::Kind::Updated || r.outcome.kind == JobOutcome::Kind::Skipped ||
                      r.outcome.kind == JobOutcome::Kind::Confirmed;
    if (r.outcome.kind == JobOutcome::Kind::TimedOut || r.outcome.kind == JobOutcome::Kind::Unknown)
      code = kExitTimedOut;
    else if (!done && code == kExitUpdated) code = kExitDeviceFailed;
  }
  if (!report_path.empty() && !write_report(report_path, rows, devices, o, parallel, interrupted)) {
    std::fprintf(stderr, "fwupdate: the report %s cannot be written\n", report_path.c_str());
    if (code == kExitUpdated) code = kExitDeviceFailed;
  }
  return finish(code);
}

// A password must never be a command-line argument (it would show in the process list and the
// shell history): refuse the forms people try, without repeating the value.
bool password_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password" || a.rfind("--password=", 0) == 0 || a == "-p" || a == "--pass" || a.rfind("--pass=", 0) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Device texts (Korean comments among them) are UTF-8, as is everything the tool writes.
  const platform::Utf8ConsoleOutput utf8_console;
  if (password_argument(argc, argv)) {
    std::fputs(
        "fwupdate: a password is never taken as an argument; use --password-env VAR, --password-file FILE "
        "or answer the prompt\n",
        stderr);
    return kExitUsage;
  }
  CLI::App app{
      "Updates the firmware of networked video devices through the firmware update library (brevant).\n"
      "Exit status: 0 updated (batch: every device), 1 a device reported a failure or kept its old\n"
      "version (batch: a device failed or was not started), 2 the start failed, 3 a job did not end in\n"
      "time or its new version was not seen in time, 64 wrong usage.",
      "fwupdate"};
  app.set_version_flag("--version", std::string("fwupdate ") + DT_VERSION);
  app.require_subcommand(1);

  CommonOptions update_opts;
  DeviceLogin update_login;
  CLI::App* update = app.add_subcommand("update", "Update one device");
  add_login(update, update_login);
  add_common(update, update_opts, true);
  update->footer("Without --password-env or --password-file the password is asked for on the terminal, without echo.");

  DeviceLogin info_login;
  bool info_json_out = false;
  CLI::App* info = app.add_subcommand("info", "Show what a device answers before an update (changes nothing)");
  add_login(info, info_login);
  info->add_flag("--json", info_json_out, "One JSON object on standard output");
  info->footer(
      "Exit status: 0 the device answered every question, 1 it refused a question, 2 unreachable or\n"
      "login refused, 64 wrong usage.");

  CommonOptions batch_opts;
  BatchOptions batch_args;
  CLI::App* batch = app.add_subcommand("batch", "Update every device of a list (or, with --check, ask them only)");
  batch
      ->add_option("DEVICES", batch_args.list_path,
                   "CSV file: URL,USER,PASSWORD-SOURCE per line (env:VAR, file:PATH or prompt)")
      ->required();
  batch->add_option("--parallel", batch_args.parallel, "Jobs (or checks) at once")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  batch->add_option("--report", batch_args.report_path, "Write a JSON report of every device to this file");
  auto* check_flag =
      batch->add_flag("--check", batch_args.check,
                      "Update nothing: ask every device what `info` asks and print a table (--json: one object)");
  batch->add_option("--csv", batch_args.csv_path, "With --check: also write the table as CSV to this file")
      ->needs(check_flag);
  batch
      ->add_option("--skip-if-version-at-least", batch_args.skip_at_least,
                   "Leave out devices whose firmware version number is already N or more (reported as "
                   "\"skipped: current\"); with --check, such devices show as current")
      ->check(CLI::Range(0, 999999999));
  add_common(batch, batch_opts, false);
  batch->footer(
      "Lines beginning with '#' and blank lines are skipped; a first line \"url,user,password\" is a header.\n"
      "Ctrl-C stops starting new jobs and waits for the running ones; again, it leaves at once.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }

  if (info->parsed()) return run_info(info_login, info_json_out);
  if (update->parsed()) return run_update(update_login, update_opts);
  return run_batch(batch_args, batch_opts);
}
