/*
 * Turns the rows of a run into JSON or CSV text, and writes a text to disk through a temporary
 * file. Both reports take their result names from kind_name(); the JSON one adds the run's
 * settings and counts.
 */
#include "site/report.h"

#include <filesystem>
#include <fstream>

#include "site/csv.h"

namespace site {

nlohmann::json run_report_json(const std::vector<SummaryRow>& rows, const std::string& firmware, int parallel,
                               bool interrupted) {
  nlohmann::json list = nlohmann::json::array();
  for (const SummaryRow& r : rows) {
    list.push_back({{"line", r.line},
                    {"url", r.url},
                    {"user", r.user},
                    {"result", kind_name(r.outcome.kind)},
                    {"code", r.outcome.code},
                    {"reason", r.outcome.reason},
                    {"device_type", r.device_type},
                    {"address", r.address}});
  }
  return {{"firmware", firmware},
          {"parallel", parallel},
          {"interrupted", interrupted},
          {"summary", tally_json(tally(rows), rows.size())},
          {"devices", list}};
}

std::string run_report_csv(const std::vector<SummaryRow>& rows) {
  std::string out = csv_row({"line", "url", "user", "result", "code", "reason", "type", "address"}) + "\n";
  for (const SummaryRow& r : rows) {
    // Type 0, the row's default, becomes an empty cell here, while the JSON report keeps the 0.
    out += csv_row({std::to_string(r.line), r.url, r.user, kind_name(r.outcome.kind), std::to_string(r.outcome.code),
                    r.outcome.reason, r.device_type ? std::to_string(r.device_type) : std::string(), r.address}) +
           "\n";
  }
  return out;
}

bool write_whole(const std::string& path, const std::string& text) {
  // Beside the target, so that the rename stays within one directory. Calls for the same path
  // share this name and must not overlap.
  const std::string temp = path + ".part";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace site
