// What the site core's events mean to the table: each event about a device moves its row (its
// activity, progress cell, result) and adds the line `fwupdate` prints for it to the row's log,
// in fwupdate's own words.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "site/events.h"
#include "siteupdater/site_table.h"

namespace siteupdater {

// How often a row's log repeats a line that says the same (signs of life, a version awaited):
// the pace of fwupdate's plain lines.
struct LogPace {
  std::chrono::milliseconds alive_said{-1};  // elapsed at the last signs-of-life line
  std::string confirm_said;                  // what the last confirmation line said
  std::chrono::seconds confirm_at{0};        // and when
};

// A run's event about the device of `row` (JobStarting, JobWaiting, JobStarted, DeviceReply,
// Confirming, JobEnded); other events leave the row alone.
void apply_job_event(const site::Event& event, SiteRow& row, LogPace& pace, std::chrono::steady_clock::time_point now);

// A check's answer for `row`; `current_at`: the skip rule's version, if any.
void apply_check(const site::CheckRow& checked, std::optional<int> current_at, SiteRow& row);

// A device a scan found, as a new row with the scan's login.
SiteRow found_row(const site::ScanEntry& entry, const std::string& user);

// The inventory a scan's device list carries after the three columns of a device row:
// "address", "state", "type", "firmware", "version", "mac".
const std::vector<std::string>& inventory_columns();
// The row's inventory from a file's further columns, and back.
void inventory_from_columns(SiteRow& row);
std::vector<std::pair<std::string, std::string>> inventory_to_columns(const SiteRow& row,
                                                                      const std::vector<std::string>& columns);

// The counts of a run, as fwupdate ends a batch with them: "12 devices: 10 updated, ...".
std::string tally_text(const std::vector<site::SummaryRow>& rows);

}  // namespace siteupdater
