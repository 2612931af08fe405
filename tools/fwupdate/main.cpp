// fwupdate: updates the firmware of one device (update) or of a list of devices (batch) through
// the update library; `info` shows what a device answers before an update, without changing it;
// `scan` finds the devices of an address range. It is the command-line front end of the site
// core (site/): its outputs are the core's event sinks.
//
// Exit status: 0 updated (batch: every device; --confirm-version: confirmed); 1 a device reported
// a failure or came back unchanged (batch: a device failed or was not started); 2 the start
// failed (or the library could not be initialised); 3 a job did not end in time, or its version
// could not be confirmed in time; 64 wrong usage. Ctrl-C stops starting new jobs and waits for the
// running ones; a second Ctrl-C leaves at once (130).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <brevant.h>
#include "platform/console.h"
#include "site/device_info.h"
#include "site/device_list.h"
#include "site/event_queue.h"
#include "site/json_text.h"
#include "site/password.h"
#include "site/report.h"
#include "site/runner.h"
#include "site/scan.h"
#include "site/site_check.h"
#include "site/update_host.h"
#include "tools/fwupdate/console_prompt.h"
#include "tools/fwupdate/json_output.h"
#include "tools/fwupdate/line_output.h"
#include "tools/fwupdate/scan_progress_output.h"
#include "tools/fwupdate/tables.h"
#include "tools/fwupdate/terminal_output.h"

namespace {

using site::JobOutcome;
using site::json_text;
using site::UpdateHost;

// Scripts depend on these numbers. run_check() also depends on their order, since it combines two
// results by taking the larger. 130 is the shell's usual value for a process ended by Ctrl-C (128
// + signal 2).
constexpr int kExitUpdated = 0;
constexpr int kExitDeviceFailed = 1;
constexpr int kExitStartFailed = 2;
constexpr int kExitTimedOut = 3;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;

// The options that update and batch share. The initial values are also the defaults shown in the
// help, because add_common() captures them when it registers the options. An empty confirm_version
// means no confirmation; 0 cannot stand for that, as it is an accepted version number.
struct CommonOptions {
  std::string file;
  int option = 0;
  std::string log;
  int log_level = 0;
  bool json = false;
  int timeout_s = 300;
  std::optional<int> confirm_version;
  int confirm_timeout_s = 600;

  // An empty result turns confirmation off, so --confirm-timeout without --confirm-version has no
  // effect.
  std::optional<site::ConfirmPlan> confirm_plan() const {
    if (!confirm_version) return std::nullopt;
    site::ConfirmPlan plan;
    plan.expected = *confirm_version;
    plan.bound = std::chrono::seconds(confirm_timeout_s);
    return plan;
  }
};

// The parser keeps references to the fields of `o` and fills them during parse(), so `o` must
// outlive the parser's use. `file_required` is false for batch, where --check works without a
// firmware file; run_batch() makes that test itself.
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

// Whether standard output is a terminal that takes the sequences that redraw a line in place.
bool redrawing_terminal() {
  // An unset TERM does not count against the terminal; just the value "dumb" does.
  // enable_terminal_sequences() stands last so that the terminal is not touched when an earlier
  // test has already said no.
  const char* term = std::getenv("TERM");
  return platform::stdout_is_terminal() && !(term && std::strcmp(term, "dumb") == 0) &&
         platform::enable_terminal_sequences();
}

// The output for this run: JSON when asked for, progress bars on a terminal, plain lines else.
std::unique_ptr<site::Sink> make_output(bool json, bool batch) {
  // JSON is tested first, so --json holds on a terminal too and the terminal's mode is then left
  // alone.
  if (json) return std::make_unique<fwupdate::JsonOutput>(batch, stdout);
  if (redrawing_terminal()) return std::make_unique<fwupdate::TerminalOutput>(batch, stdout);
  return std::make_unique<fwupdate::LineOutput>(batch, stdout);
}

// Ctrl-C (and SIGTERM, or a console's close): the first stops the run from starting jobs, the
// second leaves at once.
class SignalWatch {
 public:
  // The callback holds references to the queue and the runner, so both must outlive this object.
  // It posts the note before it stops the runner, so the explanation is queued ahead of what the
  // stop brings about.
  SignalWatch(site::Events& events, site::Runner& runner)
      : watch_(
            [&events, &runner] {
              events.post(site::Note{
                  "stopping: no new jobs are started; waiting for the running ones to end (Ctrl-C again to leave at "
                  "once)"});
              runner.stop();
            },
            "fwupdate: interrupted again, leaving at once\n", kExitInterrupted) {}
  bool interrupted() const { return watch_.interrupted(); }

 private:
  platform::InterruptWatch watch_;
};

// Leaves through the library's cleanup, unless a job had to be left running.
int finish(int code) {
  // A job left running may still be using the library, so cleanup() is skipped then. _Exit() ends
  // the process without destructors or exit handlers and need not flush the C streams, hence the
  // two flushes; in that case this function does not return.
  UpdateHost& host = UpdateHost::instance();
  if (host.left_running()) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  host.cleanup();
  return code;
}

// Success is exactly 1; other values are printed with a reason. The last text is the fallback for
// a value that matches neither named constant.
bool init_library(const CommonOptions& o) {
  const int r = UpdateHost::instance().init(site::NotifyRoute::callback(), o.log_level, o.log);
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

  // The variable is looked at before the file, though the parser already refuses both together.
  // With neither given, the default-made source stands for the prompt.
  site::PasswordSource source() const {
    if (!password_env.empty()) return {site::PasswordSource::Kind::Env, password_env};
    if (!password_file.empty()) return {site::PasswordSource::Kind::File, password_file};
    return {};
  }
};

void add_password_options(CLI::App* cmd, DeviceLogin& d) {
  auto* env_opt = cmd->add_option("--password-env", d.password_env, "Read the password from this environment variable");
  auto* file_opt =
      cmd->add_option("--password-file", d.password_file, "Read the password from the first line of this file");
  // Giving both options is a parse error, which main() turns into exit status 64.
  env_opt->excludes(file_opt);
}

void add_login(CLI::App* cmd, DeviceLogin& d) {
  cmd->add_option("URL", d.url, "Device URL (host, host:port, http://host[:port][/path])")->required();
  cmd->add_option("--user", d.user, "Device user id")->required();
  add_password_options(cmd, d);
}

// `what` says whose password is wanted. On false the message has already been printed, so callers
// just return kExitUsage.
bool read_login_password(const DeviceLogin& d, const std::string& what, std::string& password) {
  std::string error;
  if (site::read_password(d.source(), what, &fwupdate::console_prompt, password, &error)) return true;
  std::fprintf(stderr, "fwupdate: %s\n", error.c_str());
  return false;
}

// fwupdate info: what the device answers before an update; changes nothing.
int run_info(const DeviceLogin& d, bool json) {
  // This path does not start the update library, so it returns its status directly and not through
  // finish().
  std::string password;
  if (!read_login_password(d, d.user + " at " + d.url, password)) return kExitUsage;
  const site::DeviceInfo info = site::query_device(d.url, d.user, password);
  // The password is wiped as soon as the query is over, before any output is made.
  site::wipe(password);
  if (json) std::printf("%s\n", json_text(site::info_json(info)).c_str());
  else std::fputs(fwupdate::info_lines(info).c_str(), stdout);
  return site::info_exit_code(info);
}

// Runs the devices through the site core with this output, and gives their outcomes.
struct RunResult {
  // The rows stay empty when the library did not start, so `started` must be tested before a row
  // is read; run_update() takes rows.front() on the strength of that.
  std::vector<site::SummaryRow> rows;
  bool interrupted = false;
  bool started = false;  // the library started
};

// The order of the locals matters: each one refers to those above it, and they are destroyed in
// reverse. The signal watch goes first, then the runner, then the event queue, and the output
// last.
RunResult run_site(std::vector<site::SiteDevice> devices, site::RunOptions options, const CommonOptions& o,
                   bool batch) {
  RunResult result;
  const std::unique_ptr<site::Sink> output = make_output(o.json, batch);
  site::Events events(*output);
  site::Runner runner(events);
  // Before the library starts any thread, so that every thread inherits the blocked signals.
  SignalWatch signals(events, runner);
  if (!init_library(o)) {
    // The runner has not been given the devices yet, so their passwords are wiped here.
    site::wipe_passwords(devices);
    return result;
  }
  result.started = true;
  runner.start(std::move(devices), std::move(options));
  runner.wait();
  // The rows are read after wait(), when the run is over. The interrupted flag is also read late,
  // so that a Ctrl-C during the last jobs still counts.
  result.rows = runner.rows();
  result.interrupted = signals.interrupted();
  return result;
}

// Translates the command line into the core's options. skip_at_least is left unset here, because
// batch alone offers it and run_batch() adds it.
site::RunOptions run_options(const CommonOptions& o, int parallel) {
  site::RunOptions options;
  options.firmware = o.file;
  options.upgrade_option = o.option;
  options.parallel = parallel;
  options.job_timeout = std::chrono::seconds(o.timeout_s);
  options.confirm = o.confirm_plan();
  options.not_reached = "stopped before its turn (Ctrl-C)";
  return options;
}

// One device is run as a list of one through the same path as a batch. The password is read first:
// a failure there returns before the library has been started, so finish() is not needed.
int run_update(const DeviceLogin& d, const CommonOptions& o) {
  std::vector<site::SiteDevice> devices(1);
  devices[0].url = d.url;
  devices[0].user = d.user;
  if (!read_login_password(d, d.user + " at " + d.url, devices[0].password)) return kExitUsage;
  const RunResult r = run_site(std::move(devices), run_options(o, 1), o, false);
  if (!r.started) return finish(kExitStartFailed);
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added. NotStarted and Skipped leave the switch and end as status 1.
  switch (r.rows.front().outcome.kind) {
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

// report_path serves both the check and the update run. csv_path is used by the check alone, and
// the parser refuses --csv without --check.
struct BatchOptions {
  std::string list_path;
  int parallel = 4;
  std::string report_path;
  bool check = false;
  std::string csv_path;
  std::optional<int> skip_at_least;  // devices with this firmware version or newer are not updated
};

// batch --check: asks every device what `info` asks, in parallel; updates nothing.
int run_check(std::vector<site::SiteDevice> devices, const BatchOptions& b, bool json) {
  // The rows are collected once, and the same report object goes to standard output and to the
  // report file, so the two cannot disagree. The update library is not started on this path.
  const std::vector<site::CheckRow> rows = site::check_site(devices, b.parallel);
  const std::optional<int> current_at = b.skip_at_least;
  const nlohmann::json report = site::check_json(rows, current_at);
  if (json) std::printf("%s\n", json_text(report).c_str());
  else std::fputs(fwupdate::check_table(rows, current_at).c_str(), stdout);
  int code = site::check_exit_code(rows);
  if (!b.report_path.empty() && !site::write_whole(b.report_path, json_text(report, 2) + "\n")) {
    std::fprintf(stderr, "fwupdate: the report %s cannot be written\n", b.report_path.c_str());
    // Taking the larger value lets a failed write turn 0 into 1 without hiding a worse result: a 2
    // from the check stays 2.
    code = std::max(code, kExitDeviceFailed);
  }
  if (!b.csv_path.empty() && !site::write_whole(b.csv_path, site::check_csv(rows, current_at))) {
    std::fprintf(stderr, "fwupdate: the table %s cannot be written\n", b.csv_path.c_str());
    code = std::max(code, kExitDeviceFailed);
  }
  return code;
}

int run_batch(const BatchOptions& b, const CommonOptions& o) {
  // The parser cannot demand --file here, since it is needed only without --check. The test comes
  // before the list is loaded, so nobody is asked for passwords in vain.
  if (!b.check && o.file.empty()) {
    std::fputs("fwupdate: batch needs --file (or --check to ask the devices only)\n", stderr);
    return kExitUsage;
  }
  std::vector<site::DeviceEntry> entries;
  std::string error;
  if (!site::load_device_list(b.list_path, entries, &error)) {
    std::fprintf(stderr, "fwupdate: %s\n", error.c_str());
    return kExitUsage;
  }
  // Every password is read before the first job, so that prompts do not mix with progress.
  std::vector<site::SiteDevice> devices = site::read_passwords(entries, &fwupdate::console_prompt);
  // The check branches off before run_site(), so a firmware file given along with --check is not
  // used.
  if (b.check) return run_check(std::move(devices), b, o.json);

  site::RunOptions options = run_options(o, b.parallel);
  options.skip_at_least = b.skip_at_least;
  const RunResult r = run_site(std::move(devices), std::move(options), o, true);
  // When the library did not start there are no rows, and no report is written.
  if (!r.started) return finish(kExitStartFailed);
  int code = site::batch_exit_status(r.rows);
  // An interrupted run still gets its report, with the interruption passed in beside the rows.
  if (!b.report_path.empty() &&
      !site::write_whole(b.report_path,
                         json_text(site::run_report_json(r.rows, o.file, b.parallel, r.interrupted), 2) + "\n")) {
    std::fprintf(stderr, "fwupdate: the report %s cannot be written\n", b.report_path.c_str());
    // A report that cannot be written changes only a clean 0 into 1. A run that ended with 3 for a
    // timeout keeps its 3.
    if (code == kExitUpdated) code = kExitDeviceFailed;
  }
  return finish(code);
}

// The arguments of scan. `login` is reused for its user and password source; its url stays empty,
// because the addresses come from the ranges.
struct ScanArgs {
  std::vector<std::string> ranges;
  int port = 80;
  DeviceLogin login;
  int parallel = 32;
  int connect_timeout_ms = 500;
  std::string csv_path;
  bool json = false;
  std::uint64_t max_addresses = site::kScanAddressLimit;
};

// fwupdate scan: the devices that answer in the ranges, as a table, JSON or a device list.
int run_scan(ScanArgs a) {
  std::vector<site::AddressRange> ranges;
  // The ranges are parsed before anything is asked or sent, so one bad range ends the command with
  // no address contacted.
  for (const std::string& text : a.ranges) {
    site::AddressRange range;
    std::string error;
    if (!site::parse_range(text, range, &error)) {
      std::fprintf(stderr, "fwupdate: %s\n", error.c_str());
      return kExitUsage;
    }
    ranges.push_back(range);
  }
  const std::uint64_t count = site::address_count(ranges);
  // The count is checked before expand() turns the ranges into single addresses, so an over-large
  // range costs no memory. A count equal to the limit passes: with --max-addresses 254, 254
  // addresses are scanned and 255 are refused.
  if (count > a.max_addresses) {
    std::fprintf(stderr,
                 "fwupdate: the ranges hold %llu addresses, more than %llu; give --max-addresses %llu to scan them "
                 "all\n",
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(a.max_addresses),
                 static_cast<unsigned long long>(count));
    return kExitUsage;
  }
  site::ScanOptions options;
  options.port = a.port;
  options.user = a.login.user;
  options.parallel = a.parallel;
  options.connect_timeout = std::chrono::milliseconds(a.connect_timeout_ms);
  // The prompt comes before the progress output is created, so the two do not write over each
  // other.
  if (!read_login_password(a.login, a.login.user + " at the scanned devices", options.password)) return kExitUsage;
  // On a terminal a line tells how far the scan has come; scripts get the result alone.
  std::optional<fwupdate::ScanProgressOutput> progress;
  // With --json the terminal is not even tested, and `progress` stays empty.
  if (!a.json && redrawing_terminal()) progress.emplace(stdout);
  site::ScanResult result;
  {
    // The queue lives only in this block, so it is destroyed before progress->clear() and cannot
    // draw the line again afterwards. `progress` is declared outside because the queue refers to
    // it. Without progress the scan is given a null pointer.
    std::optional<site::Events> events;
    if (progress) events.emplace(*progress);
    result = site::scan(site::expand(ranges), std::move(options), events ? &*events : nullptr);
  }
  if (progress) progress->clear();
  if (a.json) std::printf("%s\n", json_text(site::scan_json(result)).c_str());
  else std::fputs(fwupdate::scan_table(result).c_str(), stdout);
  // Finding no device is status 1, although the result is still printed and the CSV file, if asked
  // for, is still written.
  int code = result.devices.empty() ? kExitDeviceFailed : kExitUpdated;
  // The list is given the source of the password (variable, file or prompt), not the password that
  // was read.
  if (!a.csv_path.empty() && !site::write_whole(a.csv_path, site::scan_csv(result, a.login.user, a.login.source()))) {
    std::fprintf(stderr, "fwupdate: the device list %s cannot be written\n", a.csv_path.c_str());
    code = kExitDeviceFailed;
  }
  return code;
}

// A password must never be a command-line argument (it would show in the process list and the
// shell history): refuse the forms people try, without repeating the value.
bool password_argument(int argc, char** argv) {
  // Starts at 1 to pass over the program's name. rfind(text, 0) == 0 is a prefix test:
  // "--password=abc" is refused, while "--password-env" and "--password-file" pass because they
  // lack the "=". Each argument is tested wherever it stands, so "-p" is refused even as the value
  // of another option.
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
  // This runs before the parser, whose message about an unexpected argument could repeat the
  // password on the screen.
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
  // Exactly one subcommand must be given; the dispatch at the end of main() relies on it.
  app.require_subcommand(1);

  // The parser writes into these variables through references, so they live in main() until the
  // chosen command has run. Each subcommand has its own set, so that options of one do not leak
  // into another.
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
  // Without --check, --csv is a parse error and not an option silently ignored.
  batch->add_option("--csv", batch_args.csv_path, "With --check: also write the table as CSV to this file")
      ->needs(check_flag);
  // The target is an optional, so a threshold of 0 differs from no threshold at all.
  batch
      ->add_option("--skip-if-version-at-least", batch_args.skip_at_least,
                   "Leave out devices whose firmware version number is already N or more (reported as "
                   "\"skipped: current\"); with --check, such devices show as current")
      ->check(CLI::Range(0, 999999999));
  add_common(batch, batch_opts, false);
  batch->footer(
      "Lines beginning with '#' and blank lines are skipped; a first line \"url,user,password\" is a header.\n"
      "Ctrl-C stops starting new jobs and waits for the running ones; again, it leaves at once.");

  ScanArgs scan_args;
  // Must be set before --user is registered below, because capture_default_str() takes the value
  // of that moment for the help text.
  scan_args.login.user = "admin";
  CLI::App* scan = app.add_subcommand("scan", "Find the devices of address ranges (changes nothing)");
  scan->add_option("RANGE", scan_args.ranges, "10.1.2.10-10.1.2.60, 10.1.2.0/24 or one address; several may be given")
      ->required();
  scan->add_option("--port", scan_args.port, "Web port of the devices")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  scan->add_option("--user", scan_args.login.user, "Device user id")->capture_default_str();
  add_password_options(scan, scan_args.login);
  scan->add_option("--parallel", scan_args.parallel, "Addresses asked at once")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  // This bounds how long silent addresses hold up a scan. With the defaults, 254 silent addresses
  // asked 32 at a time make 8 rounds of 500 ms, about 4 s.
  scan->add_option("--connect-timeout-ms", scan_args.connect_timeout_ms,
                   "Longest wait for an address to take the connection; an address that does not costs this")
      ->check(CLI::Range(1, 60000))
      ->capture_default_str();
  scan->add_option("--csv", scan_args.csv_path,
                   "Also write the devices found as a device list that `batch` reads as it is");
  scan->add_flag("--json", scan_args.json, "One JSON object on standard output");
  // The upper bound is the size of the whole IPv4 space. The shift is done in 64 bits because 1 <<
  // 32 does not fit an int.
  scan->add_option("--max-addresses", scan_args.max_addresses,
                   "Scan up to this many addresses (more than " + std::to_string(site::kScanAddressLimit) +
                       " are refused unless asked for here)")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 32));
  scan->footer(
      "Without --password-env or --password-file the password is asked for on the terminal, without echo.\n"
      "A block of /30 or wider leaves out its network and broadcast addresses.\n"
      "Exit status: 0 devices were found, 1 none answered (or the list cannot be written), 64 wrong usage.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0. exit() prints the
    // help or the error; 0 is passed on, and the library's own error codes all become 64.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }

  // The parser has made sure of one subcommand, so batch needs no test of its own and takes what
  // the others leave.
  if (info->parsed()) return run_info(info_login, info_json_out);
  if (update->parsed()) return run_update(update_login, update_opts);
  if (scan->parsed()) return run_scan(std::move(scan_args));
  return run_batch(batch_args, batch_opts);
}
