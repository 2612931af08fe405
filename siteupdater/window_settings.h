// What the site updater remembers between runs: the last site file and folder, the firmware
// file, the run options and the site user's name, never a password. The form of the file is
// the same for every view (one "Key=value" a line under [General]); where it lies is the view's
// business (Linux: the user's configuration folder; Windows: the application-data folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace siteupdater {

// How a site run goes: the options of `fwupdate batch`, with its bounds.
struct RunOptions {
  static constexpr int kMinParallel = 1, kMaxParallel = 64;
  static constexpr int kMinSeconds = 1, kMaxSeconds = 86400;
  static constexpr int kMaxVersion = 999999999;

  int parallel = 4;                    // jobs at once
  std::optional<int> skip_at_least;    // a device at this firmware version or newer is skipped
  std::optional<int> confirm_version;  // after a reported success, wait for this version
  int confirm_timeout_s = 600;         // how long to wait for it
  int job_timeout_s = 300;             // the longest a job may take after its start

  bool operator==(const RunOptions&) const = default;
};

// Why `options` cannot be used (the first value out of its bounds), or nothing.
std::optional<std::string> options_problem(const RunOptions& options);

// One line for the window: "4 jobs at once, skip at version 700 or newer, ...".
std::string describe(const RunOptions& options);

struct WindowSettings {
  std::string site_file;   // the site file last opened or saved
  std::string folder;      // the folder of the last file chosen
  std::string firmware;    // the firmware file last chosen
  std::string site_user;   // the user of "one login for every device"
  bool one_login = false;  // every device with the site user (and the password typed this session)
  RunOptions options;

  bool operator==(const WindowSettings&) const = default;
};

// The settings in `content`; a key that is missing, or whose value is out of its bounds, keeps
// its default. Lines that begin with ';' or '#' are comments; other sections are ignored.
WindowSettings parse_settings(std::string_view content);

// The file's text for `settings`.
std::string format_settings(const WindowSettings& settings);

}  // namespace siteupdater
