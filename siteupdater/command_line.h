// The site updater's command line, the same for every view:
//
//   siteupdater [SITE.csv] [--firmware FILE] [--parallel N] [--skip-if-version-at-least N]
//               [--confirm-version N] [--confirm-timeout S] [--timeout S]
//               [--update-all [--exit-when-done] [--report FILE]]
//
// The options are those of the window's Firmware and Options; given here they hold for this
// run of the program and are not remembered. --update-all presses "Update all" once the site is
// open; --exit-when-done leaves when that run has ended, with the exit status `fwupdate batch`
// gives. No password is ever an argument: they come from the sources the site file names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "siteupdater/window_settings.h"

namespace siteupdater {

// Exit statuses, as `fwupdate batch` has them.
inline constexpr int kExitUpdated = 0;       // every device updated, confirmed or skipped
inline constexpr int kExitDeviceFailed = 1;  // a device failed, came back unchanged or was not started
inline constexpr int kExitStartFailed = 2;   // the update library could not be started
inline constexpr int kExitTimedOut = 3;      // a job did not end in time, or its version was not seen
inline constexpr int kExitUsage = 64;        // wrong usage, an unreadable site file or firmware

struct CommandLine {
  std::string site_file;
  std::optional<std::string> firmware;
  // Each option given on the command line; the others keep the remembered value.
  std::optional<int> parallel;
  std::optional<int> skip_at_least;
  std::optional<int> confirm_version;
  std::optional<int> confirm_timeout_s;
  std::optional<int> job_timeout_s;
  bool update_all = false;
  bool exit_when_done = false;
  std::string report;  // with --update-all: the JSON report written when the run has ended

  // The remembered options with those of the command line over them.
  RunOptions apply(RunOptions options) const;
};

struct ParsedCommandLine {
  std::optional<CommandLine> run;  // set when the window is to open
  int exit_code = 0;               // otherwise the program ends at once with this status
  std::string output;              // the help or version text (exit 0) or the error (exit 64)
};

// `args` are the program's arguments after its name, in UTF-8.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, const std::string& version);

}  // namespace siteupdater
