// The reports of a site run, as fwupdate's --report writes them and the site updater saves them,
// and writing a file whole.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "site/outcome.h"

namespace site {

// The JSON report of an update run: the firmware, the jobs at once, whether the run was
// interrupted, the counts and every device with its line, URL, user, result, code, reason, type
// and transfer address.
nlohmann::json run_report_json(const std::vector<SummaryRow>& rows, const std::string& firmware, int parallel,
                               bool interrupted);

// The same devices as CSV: line, url, user, result, code, reason, type, address.
std::string run_report_csv(const std::vector<SummaryRow>& rows);

// Writes `text` beside `path` and renames it over it, so that a reader never sees half a file;
// false (nothing left behind) when it cannot be written.
bool write_whole(const std::string& path, const std::string& text);

}  // namespace site
