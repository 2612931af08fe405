// What fwupdate prints for a person besides the run's lines: `info` as "key   value" lines, and
// the aligned tables of `batch --check` and `scan` (columns measured on the screen, so that a
// device's Korean text keeps them lined up).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "site/device_info.h"
#include "site/scan.h"
#include "site/site_check.h"

namespace fwupdate {

// Rows of cells as an aligned table: two blanks between columns, "-" for an empty cell, no
// padding after the last column.
std::string aligned_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows);

std::string info_lines(const site::DeviceInfo& info);
std::string check_table(const std::vector<site::CheckRow>& rows, std::optional<int> current_at);
// address, type, firmware, version, mac, state ("ok" or "login refused").
std::string scan_table(const site::ScanResult& result);

}  // namespace fwupdate
