// The texts every front end of a site run shows alike (fwupdate's outputs, the site updater's rows
// and logs): a device's label, its outcome, progress bars, sizes, the signs-of-life and
// confirmation texts, and the summary table of a batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "site/events.h"
#include "site/outcome.h"

namespace site {

// The names of a batch's devices, for the label in front of each line: "[N URL] " once the
// device is named (started, or found current), "[N] " before. Nothing for a single update.
class Labels {
 public:
  explicit Labels(bool batch) : batch_(batch) {}
  void name(int device, const std::string& url) { names_[device] = url; }
  std::string operator()(int device) const;
  bool batch() const { return batch_; }

 private:
  bool batch_;
  std::map<int, std::string> names_;
};

// "updated: ...", "failed: ... (result N)", "start failed: [N] ...", ...
std::string outcome_line(const site::JobOutcome& o);

// "[#####.....]  40%": a bar of a known percentage.
std::string bar(int percent);
// A block that moves back and forth with `tick`: something is happening, how much is not known.
std::string moving_bar(unsigned tick);
// "3.0 MB", "40.0 kB", "999 B".
std::string size_text(std::uint64_t bytes);

// "uploading 3.0 MB · 42 s" or "starting (asking the device, sending 3.0 MB) · 3 s".
std::string waiting_text(site::JobWaiting::Phase phase, std::uint64_t bytes, std::chrono::seconds elapsed);
// What the device says while its version is awaited: "the device reports 630", "the device is
// away (rebooting?)", "no version answer".
std::string confirm_what(const site::ConfirmStatus& s);
// "confirming firmware version N: <what> (S s)".
std::string confirm_line(int expected, const site::ConfirmStatus& s);

// The table at the end of a batch and its counts.
std::string summary_text(const std::vector<site::SummaryRow>& rows);

}  // namespace site
