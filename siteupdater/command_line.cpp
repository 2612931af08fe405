/*
 * Turns the program's arguments into either a CommandLine to run with or a status and text to end
 * with at once. The parser first refuses password arguments, then lets CLI11 fill a local
 * CommandLine, then checks the one rule left to it, and sets the result's run only when all three
 * pass. A caller therefore looks at run first and at the exit status and text only when it is
 * empty. Later, apply lays the options that were given over the remembered ones.
 */
#include "siteupdater/command_line.h"

#include <sstream>

#include <CLI/CLI.hpp>

namespace siteupdater {
namespace {

// A password must never be an argument (it would show in the process list and the shell
// history): the forms people try are refused without repeating what followed them.
bool password_argument(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // rfind with position 0 can match only at the start, so "--password=x" is caught while
    // "--password-file" is left to the parser. Option values are scanned too: a value of exactly
    // "-p" is refused.
    if (a == "--password" || a.rfind("--password=", 0) == 0 || a == "-p" || a == "--pass" || a.rfind("--pass=", 0) == 0)
      return true;
  }
  return false;
}

// These statuses are the kExit constants in words, so a change to one needs the same change here.
constexpr const char* kDescription =
    "The site updater: a window over the firmware updates of a site's devices (open a site file,\n"
    "find devices, check them, update them in parallel, confirm their new version, save a report).\n"
    "Exit status with --exit-when-done: 0 every device updated (or confirmed, or skipped), 1 a device\n"
    "failed, kept its old version or was not started, 2 the update library did not start, 3 a job did\n"
    "not end in time or its new version was not seen in time, 64 wrong usage (also an unreadable site\n"
    "file or firmware file).";

constexpr const char* kFooter =
    "SITE.csv is the device list of `fwupdate batch`: URL,USER,PASSWORD-SOURCE per line, the source\n"
    "env:VARIABLE, file:PATH or prompt (asked for in the window; an unattended run cannot ask, and\n"
    "such a device is not started). Options given here hold for this run and are not remembered.";

}  // namespace

// Ranges are not checked here: parsing did that. With a remembered parallel of 8, "--parallel 4"
// gives 4 and no option leaves 8.
RunOptions CommandLine::apply(RunOptions o) const {
  if (parallel) o.parallel = *parallel;
  // Assigned as an optional, not dereferenced, because the run option may itself be unset; 0 is a
  // real value here, distinct from none.
  if (skip_at_least) o.skip_at_least = skip_at_least;
  if (confirm_version) o.confirm_version = confirm_version;
  if (confirm_timeout_s) o.confirm_timeout_s = *confirm_timeout_s;
  if (job_timeout_s) o.job_timeout_s = *job_timeout_s;
  return o;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, const std::string& version) {
  ParsedCommandLine result;
  // This must come before CLI11 parses, since its error for an unknown argument quotes that
  // argument, password and all.
  if (password_argument(args)) {
    result.exit_code = kExitUsage;
    result.output =
        "siteupdater: a password is never taken as an argument; the site file names each device's password "
        "source (env:VARIABLE, file:PATH or prompt), or type one in the window\n";
    return result;
  }
  using R = RunOptions;
  // The options below are bound to this object's members by reference, so it must stay in place
  // until parsing is over.
  CommandLine line;
  CLI::App app{kDescription, "siteupdater"};
  app.set_version_flag("--version", "siteupdater " + version);
  app.footer(kFooter);
  app.add_option("SITE.csv", line.site_file, "The site file to open");
  app.add_option("--firmware", line.firmware, "The firmware file to send");
  // Both bounds are allowed. A number outside them is a parse error and ends in status 64; an
  // absent option leaves the optional empty.
  app.add_option("--parallel", line.parallel, "Jobs at once")->check(CLI::Range(R::kMinParallel, R::kMaxParallel));
  app.add_option("--skip-if-version-at-least", line.skip_at_least,
                 "Leave out devices whose firmware version number is already N or more")
      ->check(CLI::Range(0, R::kMaxVersion));
  app.add_option("--confirm-version", line.confirm_version,
                 "After a device reports success, wait until it reports this firmware version number")
      ->check(CLI::Range(0, R::kMaxVersion));
  app.add_option("--confirm-timeout", line.confirm_timeout_s, "Longest wait, in seconds, for --confirm-version")
      ->check(CLI::Range(R::kMinSeconds, R::kMaxSeconds));
  app.add_option("--timeout", line.job_timeout_s, "Longest wait, in seconds, for the end of one job after its start")
      ->check(CLI::Range(R::kMinSeconds, R::kMaxSeconds));
  auto* update_all = app.add_flag("--update-all", line.update_all, "Update every device of the site once it is open");
  app.add_flag("--exit-when-done", line.exit_when_done,
               "With --update-all: leave when the run has ended, with the exit status of `fwupdate batch`")
      ->needs(update_all);
  app.add_option("--report", line.report, "With --update-all: write the JSON report of the run to this file")
      ->needs(update_all);

  // CLI11 skips the first entry as the program name. The other pointers borrow from args, which
  // must stay unchanged until the parse returns.
  std::vector<const char*> argv{"siteupdater"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive here as exceptions too, with code 0 and their text in out.
    // CLI11's various error codes are all folded into 64.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    result.exit_code = code == 0 ? 0 : kExitUsage;
    result.output = code == 0 ? out.str() : err.str();
    return result;
  }
  if (line.update_all && line.site_file.empty()) {
    result.exit_code = kExitUsage;
    result.output = "siteupdater: --update-all needs a site file\n";
    return result;
  }
  // Moved only now that the parser has finished writing through its references.
  result.run = std::move(line);
  return result;
}

}  // namespace siteupdater
