/*
 * Turns what each device answered into a table, CSV or JSON, and into an exit code. The table and
 * the CSV both walk kColumns, so a column added there appears in both, while the JSON starts from
 * info_json() and adds its own keys. All three take their verdicts from check_state() and
 * check_update(), which look at not_asked before anything in info.
 */
#include "tools/fwupdate/site_check.h"

#include <algorithm>

#include "tools/fwupdate/text_width.h"

namespace fwupdate {

namespace {

// Every value function receives current_at, though only the update column uses it, so that one
// pointer type fits all. The lambdas must stay without captures to convert to it.
struct Column {
  const char* title;
  std::string (*value)(const CheckRow&, std::optional<int>);
};

std::string opt_text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

const Column kColumns[] = {
    {"line", [](const CheckRow& r, std::optional<int>) { return std::to_string(r.line); }},
    {"url", [](const CheckRow& r, std::optional<int>) { return r.info.url; }},
    {"state", [](const CheckRow& r, std::optional<int>) { return check_state(r); }},
    {"type",
     [](const CheckRow& r, std::optional<int>) {
       // Type 0 becomes an empty cell: "-" in the table, nothing between the commas in CSV.
       return r.info.device_type ? std::to_string(r.info.device_type) : std::string();
     }},
    {"firmware", [](const CheckRow& r, std::optional<int>) { return r.info.firmware_text; }},
    {"version", [](const CheckRow& r, std::optional<int>) { return opt_text(r.info.firmware_version); }},
    {"mac", [](const CheckRow& r, std::optional<int>) { return r.info.mac; }},
    {"update", [](const CheckRow& r, std::optional<int> at) { return check_update(r, at); }},
};

// Quotes only where a comma, quote or line break requires it, doubling inner quotes: a"b becomes
// "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string check_state(const CheckRow& row) {
  if (!row.not_asked.empty()) return "not asked";
  return info_state(row.info);
}

// The first obstacle found is the one reported, so the order of the checks decides the text.
std::string check_update(const CheckRow& row, std::optional<int> current_at) {
  if (!row.not_asked.empty()) return "no: " + row.not_asked;
  const DeviceInfo& i = row.info;
  if (!i.reachable) return "no: unreachable";
  if (!i.login_accepted) return "no: login refused";
  // Comes before the version check: a blocked device is a "no" even when its firmware is recent
  // enough.
  if (!i.can_update()) return "no: " + i.blocker;
  // With current_at 620, version 620 is "current" and 619 is "yes". A device whose version is
  // unknown is "yes" too.
  if (current_at && i.firmware_version && *i.firmware_version >= *current_at) return "current";
  return "yes";
}

std::string check_table(const std::vector<CheckRow>& rows, std::optional<int> current_at) {
  constexpr std::size_t n = std::size(kColumns);
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> width(n);
  std::vector<std::string> head;
  for (std::size_t c = 0; c < n; ++c) head.push_back(kColumns[c].title);
  // The titles go in as the first row, so they count towards the column widths.
  cells.push_back(head);
  for (const CheckRow& r : rows) {
    std::vector<std::string> line;
    // An empty cell shows as "-", so that every column of a row holds something to read.
    for (std::size_t c = 0; c < n; ++c) {
      const std::string v = kColumns[c].value(r, current_at);
      line.push_back(v.empty() ? "-" : v);
    }
    cells.push_back(std::move(line));
  }
  // Columns are measured on the screen, not in bytes: a device's Korean text is wider than
  // its letters and narrower than its bytes.
  for (const auto& line : cells)
    for (std::size_t c = 0; c < n; ++c) width[c] = std::max(width[c], display_width(line[c]));
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t c = 0; c < n; ++c) {
      // The last column runs to the end of the line: no padding after it.
      text += c + 1 < n ? pad_to(line[c], width[c] + 2) : line[c];
    }
    out += text + "\n";
  }
  return out;
}

// Empty values stay empty here, without the table's "-". The titles are written unquoted, so a new
// one must not hold a comma or quote.
std::string check_csv(const std::vector<CheckRow>& rows, std::optional<int> current_at) {
  std::string out;
  for (std::size_t c = 0; c < std::size(kColumns); ++c) out += (c ? "," : "") + std::string(kColumns[c].title);
  out += "\n";
  for (const CheckRow& r : rows) {
    for (std::size_t c = 0; c < std::size(kColumns); ++c)
      out += (c ? "," : "") + csv_field(kColumns[c].value(r, current_at));
    out += "\n";
  }
  return out;
}

nlohmann::json check_json(const std::vector<CheckRow>& rows, std::optional<int> current_at) {
  nlohmann::json list = nlohmann::json::array();
  int can = 0, current = 0, cannot = 0;
  for (const CheckRow& r : rows) {
    nlohmann::json j = info_json(r.info);
    j["line"] = r.line;
    j["user"] = r.user;
    j["state"] = check_state(r);
    j["update"] = check_update(r, current_at);
    if (!r.not_asked.empty()) j["not_asked"] = r.not_asked;
    // The counts go by the verdict's exact text, so "yes" and "current" must match what
    // check_update() returns; anything else counts as cannot. The three add up to the number of
    // rows.
    const std::string u = j["update"];
    (u == "yes" ? can : u == "current" ? current : cannot)++;
    list.push_back(std::move(j));
  }
  return {{"check", true},
          {"current_at", current_at ? nlohmann::json(*current_at) : nlohmann::json()},
          {"summary", {{"devices", rows.size()}, {"can_update", can}, {"current", current}, {"cannot_update", cannot}}},
          {"devices", list}};
}

// The worst row decides, and a device not asked weighs 2. An empty list gives 0.
int check_exit_code(const std::vector<CheckRow>& rows) {
  int code = 0;
  for (const CheckRow& r : rows) code = std::max(code, r.not_asked.empty() ? info_exit_code(r.info) : 2);
  return code;
}

}  // namespace fwupdate
