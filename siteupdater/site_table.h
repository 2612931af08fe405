// The site table: its columns, and what one row holds and shows. A row is one device of the
// site: what the site file says of it, what the device answered (a check, a scan, a run) and
// how its job goes. Texts are UTF-8, the device's own as it sent them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "siteupdater/secret.h"

namespace siteupdater {

enum class Column : int { Number, Address, State, Type, Firmware, Version, Mac, Progress, Result };
inline constexpr int kColumnCount = 9;

// The column's title ("#", "Address", "State", ...).
const char* column_title(Column column);

// How a row's result reads at a glance: the view colours it.
enum class Tone { Plain, Good, Warning, Bad };

// What a row's job is doing now.
enum class Activity {
  Idle,        // no job, or its job has ended
  Waiting,     // in the run, its turn not come yet
  Checking,    // being asked what `fwupdate info` asks
  Asking,      // the update's start: the device is asked over CGI, the road is chosen
  Uploading,   // the firmware is on its way (no progress from the device yet)
  Updating,    // the device reports its progress
  Confirming,  // waiting for the device to report its new version
};

struct SiteRow {
  // What the site file says, or what was typed, pasted or found in the window.
  int line = 0;  // the row's line in the site file it was read from; 0 when added in the window
  std::string url;
  std::string user;
  std::string password_source;  // "env:VARIABLE", "file:PATH" or "prompt"
  Secret typed_password;        // typed in the window for this row; never shown or saved
  // The site file's further columns (a scan's inventory, or others), by name, as read.
  std::vector<std::pair<std::string, std::string>> extra;

  // What the device answered last.
  std::string state;  // "ok", "unreachable", "login refused", "refused"; empty before it is asked
  int device_type = 0;
  std::string firmware;  // its version text
  std::optional<int> version;
  std::string mac;

  // Its job now, or how the last one ended.
  Activity activity = Activity::Idle;
  std::chrono::steady_clock::time_point since;  // when the activity began
  int percent = -1;                             // the device's progress, when it reports one
  std::string detail;                           // what the progress cell says besides the time
  std::string result;                           // the result and its reason, or the check's verdict
  Tone tone = Tone::Plain;
  std::vector<std::string> log;  // the lines `fwupdate` prints for this device
};

// The progress cell of a row: a bar with `percent`, or a moving block while `busy`, under `text`.
struct ProgressCell {
  int percent = -1;
  bool busy = false;
  std::string text;
};
ProgressCell progress_cell(const SiteRow& row, std::chrono::steady_clock::time_point now);

// The text of one cell; `number` is the row's number in the site, from 1.
std::string cell_text(const SiteRow& row, int number, Column column, std::chrono::steady_clock::time_point now);

// What a column sorts by: numbers for the number, type, version and progress columns (rows
// without one sort first), the text for the others.
using SortKey = std::variant<long long, std::string>;
SortKey sort_key(const SiteRow& row, int number, Column column);

// The word of an activity, as the state column shows it while a job runs ("asking", ...).
const char* activity_word(Activity activity);

}  // namespace siteupdater
