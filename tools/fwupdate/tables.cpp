/*
 * Lays out results for a person: checks and scans as aligned tables, a single device as lines of
 * key and value. Both tables turn their rows into text cells and leave widths, padding and the
 * dash for empty cells to aligned_table(). info_lines() works alone and stops early when an answer
 * leaves nothing further to tell.
 */
#include "tools/fwupdate/tables.h"

#include <algorithm>
#include <cstdio>

#include "tools/fwupdate/text_width.h"

namespace fwupdate {

// The heading fixes the number of columns: under three titles a row holding only "a" becomes "a",
// "-", "-", and cells beyond the third are dropped.
std::string aligned_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t n = head.size();
  std::vector<std::vector<std::string>> cells{head};
  // An empty cell shows as "-", so that every column of a row holds something to read.
  for (const auto& row : rows) {
    std::vector<std::string> line;
    for (std::size_t c = 0; c < n; ++c) line.push_back(c < row.size() && !row[c].empty() ? row[c] : "-");
    cells.push_back(std::move(line));
  }
  // Columns are measured on the screen, not in bytes: a device's Korean text is wider than its
  // letters and narrower than its bytes.
  std::vector<std::size_t> width(n);
  // Includes the heading, so a column is at least as wide as its title. All but the last are
  // padded to two cells more than their widest entry, which forms the gap.
  for (const auto& line : cells)
    for (std::size_t c = 0; c < n; ++c) width[c] = std::max(width[c], display_width(line[c]));
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    // The last column runs to the end of the line: no padding after it.
    for (std::size_t c = 0; c < n; ++c) text += c + 1 < n ? pad_to(line[c], width[c] + 2) : line[c];
    out += text + "\n";
  }
  return out;
}

std::string check_table(const std::vector<site::CheckRow>& rows, std::optional<int> current_at) {
  std::vector<std::vector<std::string>> cells;
  for (const site::CheckRow& r : rows) cells.push_back(site::check_cells(r, current_at));
  return aligned_table(site::check_columns(), cells);
}

std::string scan_table(const site::ScanResult& result) {
  std::vector<std::vector<std::string>> cells;
  for (const site::ScanEntry& e : result.devices) {
    // The cells must keep the order of the titles below, as they are matched by position alone.
    cells.push_back({e.address, e.device_type ? std::to_string(e.device_type) : std::string(), e.firmware_text,
                     e.firmware_version ? std::to_string(*e.firmware_version) : std::string(), e.mac, e.state()});
  }
  return aligned_table({"address", "type", "firmware", "version", "mac", "state"}, cells);
}

std::string info_lines(const site::DeviceInfo& info) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) {
    char head[32];
    // Keys are padded to 18 characters; the longest, "credential digest", has 17 and so keeps one
    // space before its value.
    std::snprintf(head, sizeof head, "%-18s", key);
    out += head + value + "\n";
  };
  line("device", info.url);
  line("reachable", info.reachable ? "yes" : "no (" + std::to_string(info.type_result) + ")");
  // An unreachable device has no login or firmware to show.
  if (!info.reachable) return out;
  line("login", info.login_accepted ? "accepted" : "refused (" + std::to_string(info.type_result) + ")");
  if (!info.login_accepted) return out;
  line("device type", info.device_type ? std::to_string(info.device_type) : "unknown");
  // Without a known type only the first refusal is shown, and the type-dependent lines are left
  // out.
  if (info.device_type == 0) {
    line("refused", info.refusals.empty() ? "" : info.refusals.front());
    return out;
  }
  line("firmware version", info.firmware_text.empty()
                               ? "unknown"
                               : info.firmware_text + " (" +
                                     (info.firmware_version ? std::to_string(*info.firmware_version) : "no number") +
                                     ")");
  line("MAC", info.mac.empty() ? "unknown" : info.mac);
  // Type 0 has returned above, so the else branch takes every type other than 2.
  if (info.device_type == 2) {
    line("update functions", info.functions + (info.update_offered ? " (2000 offered)" : " (2000 not offered)"));
    line("update enabled", info.update_enable.empty() ? "unknown" : info.update_enable);
    line("update port", info.update_port ? std::to_string(*info.update_port) : "unknown");
  } else {
    line("credential digest", info.needs_digest ? "needed (firmware 620 or above)" : "not needed (below 620)");
  }
  // Here each refusal gets its own line, ahead of the closing verdict.
  for (const std::string& r : info.refusals) line("refused", r);
  line("can update", info.can_update() ? "yes" : "no: " + info.blocker);
  return out;
}

}  // namespace fwupdate
