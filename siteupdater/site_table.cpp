/*
 * Turns a SiteRow into what the table shows and sorts by. cell_text() words every column and
 * leaves the progress column to progress_cell(), which picks a bar, a moving block or plain text
 * by the row's activity. sort_key() gives numbers where text would sort badly and falls back to
 * cell_text() for the rest. No state is kept and no clock is read: the caller passes the time in.
 */
#include "siteupdater/site_table.h"

namespace siteupdater {
namespace {

long long seconds_since(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  // A start later than `now` counts as 0 s, so no negative time is shown; otherwise the fraction
  // is dropped, 2.9 s giving 2.
  if (now < since) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

}  // namespace

const char* column_title(Column column) {
  switch (column) {
    case Column::Number: return "#";
    case Column::Address: return "Address";
    case Column::State: return "State";
    case Column::Type: return "Type";
    case Column::Firmware: return "Firmware";
    case Column::Version: return "Version";
    case Column::Mac: return "MAC";
    case Column::Progress: return "Progress";
    case Column::Result: return "Result";
  }
  return "";
}

const char* activity_word(Activity activity) {
  switch (activity) {
    case Activity::Idle: return "";
    case Activity::Waiting: return "waiting";
    case Activity::Checking: return "checking";
    case Activity::Asking: return "asking";
    case Activity::Uploading: return "uploading";
    case Activity::Updating: return "updating";
    case Activity::Confirming: return "confirming";
  }
  return "";
}

ProgressCell progress_cell(const SiteRow& row, std::chrono::steady_clock::time_point now) {
  ProgressCell cell;
  const std::string elapsed = std::to_string(seconds_since(row.since, now)) + " s";
  const auto with_time = [&](const std::string& what) { return what.empty() ? elapsed : what + " \u00b7 " + elapsed; };
  switch (row.activity) {
    case Activity::Idle:
      cell.percent = row.percent;
      cell.text = row.detail;
      break;
    case Activity::Waiting: cell.text = row.detail.empty() ? "waiting" : row.detail; break;
    // A percent of -1 (nothing reported yet) becomes 0 here, so the bar starts empty and the text
    // reads "0 %".
    case Activity::Updating:
      // The device's own count: the bar shows it, the text says what it counts.
      cell.percent = row.percent < 0 ? 0 : row.percent;
      cell.text = (row.detail.empty() ? std::string() : row.detail + " ") + std::to_string(cell.percent) + " %";
      break;
    case Activity::Checking:
    case Activity::Asking:
    case Activity::Uploading:
    case Activity::Confirming:
      cell.busy = true;
      cell.text = with_time(row.detail);
      break;
  }
  return cell;
}

std::string cell_text(const SiteRow& row, int number, Column column, std::chrono::steady_clock::time_point now) {
  switch (column) {
    case Column::Number: return std::to_string(number);
    case Column::Address: return row.url;
    case Column::State: return row.activity == Activity::Idle ? row.state : activity_word(row.activity);
    // Type 0 means none is known and leaves the cell empty; the version is an optional, so a
    // version 0 does show.
    case Column::Type: return row.device_type ? std::to_string(row.device_type) : std::string();
    case Column::Firmware: return row.firmware;
    case Column::Version: return row.version ? std::to_string(*row.version) : std::string();
    case Column::Mac: return row.mac;
    case Column::Progress: return progress_cell(row, now).text;
    case Column::Result: return row.result;
  }
  return {};
}

SortKey sort_key(const SiteRow& row, int number, Column column) {
  switch (column) {
    case Column::Number: return static_cast<long long>(number);
    case Column::Type: return static_cast<long long>(row.device_type);
    case Column::Version: return row.version ? static_cast<long long>(*row.version) : -1LL;
    case Column::Progress:
      // The 1000 sorts running rows after idle ones: idle at 100 gives 100, running without a
      // percent gives -1 + 1000 = 999.
      return static_cast<long long>(row.activity == Activity::Idle ? row.percent : row.percent + 1000);
    default: break;
  }
  // The time can be left empty: only the progress column uses it, and that one has returned above.
  return cell_text(row, number, column, {});
}

}  // namespace siteupdater
