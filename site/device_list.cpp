/*
 * Turns the text of a device list into entries and problems, and entries back into text.
 * read_device_list does the parsing: it goes line by line, takes an optional header from the first
 * row, and collects bad rows instead of stopping at them. parse_device_list and the vector form of
 * load_device_list are strict wrappers that fail on the first problem, while the DeviceList form
 * hands over everything.
 */
#include "site/device_list.h"

#include <fstream>
#include <sstream>

#include "site/csv.h"
#include "text/text.h"

namespace site {

namespace {

constexpr std::size_t kMaxUrl = 199;
constexpr std::size_t kMaxUser = 99;

std::string trim(std::string_view s) { return std::string(text::trim_back(text::trim_front(s), " \t\r")); }

using text::lower;

// With exactly three fields the third is not checked; a longer header must name it "password", and
// the fields after it become the further columns.
bool is_header(const std::vector<std::string>& fields) {
  return fields.size() >= 3 && lower(fields[0]) == "url" && lower(fields[1]) == "user" &&
         (fields.size() == 3 || lower(fields[2]) == "password");
}

// One row as a device; the reason when it is not one.
bool read_row(const std::vector<std::string>& fields, const std::vector<std::string>& extra_columns, DeviceEntry& d,
              std::string& why) {
  // The count must match exactly: under a header with 6 further columns a row needs 9 fields. This
  // also keeps fields[3 + i] below within range.
  const std::size_t wanted = 3 + extra_columns.size();
  if (fields.size() != wanted) {
    why = "expected " + std::to_string(wanted) + " fields (URL,USER,PASSWORD-SOURCE" +
          (extra_columns.empty() ? std::string()
                                 : " and the header's " + std::to_string(extra_columns.size()) + " more") +
          "), found " + std::to_string(fields.size());
    return false;
  }
  d.url = fields[0];
  d.user = fields[1];
  // The comma expression stores the reason and then yields false as the return value.
  if (d.url.empty()) return why = "the URL is empty", false;
  if (d.url.size() > kMaxUrl) return why = "the URL is longer than " + std::to_string(kMaxUrl) + " bytes", false;
  if (d.user.empty()) return why = "the user is empty", false;
  if (d.user.size() > kMaxUser) return why = "the user is longer than " + std::to_string(kMaxUser) + " bytes", false;
  if (!PasswordSource::parse(fields[2], d.password_source, &why)) return false;
  for (std::size_t i = 0; i < extra_columns.size(); ++i) d.extra.emplace_back(extra_columns[i], fields[3 + i]);
  return true;
}

}  // namespace

std::string ListProblem::text() const { return line > 0 ? "line " + std::to_string(line) + ": " + reason : reason; }

DeviceList read_device_list(std::string_view text) {
  DeviceList list;
  int line_no = 0;
  bool first_row = true;
  while (!text.empty()) {
    // A last line without a line end is still read: substr takes the rest and remove_prefix then
    // empties the text. As lines are cut before quotes are looked at, a quoted field cannot span
    // two lines.
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    const std::string bare = trim(line);
    if (bare.empty() || bare[0] == '#') continue;
    std::vector<std::string> fields;
    std::string why;
    if (!split_csv_row(line, fields, &why)) {
      list.problems.push_back({line_no, why});
      // A row that does not split still uses up the first place, so a header after it is read as a
      // device row.
      first_row = false;
      continue;
    }
    if (first_row) {
      first_row = false;
      if (is_header(fields)) {
        for (std::size_t i = 3; i < fields.size(); ++i) list.extra_columns.push_back(lower(fields[i]));
        continue;
      }
    }
    DeviceEntry d;
    d.line = line_no;
    if (read_row(fields, list.extra_columns, d, why)) list.devices.push_back(std::move(d));
    else list.problems.push_back({line_no, why});
  }
  // Reached for an empty file, or one with only comments, blank lines and a header.
  if (list.devices.empty() && list.problems.empty()) list.problems.push_back({0, "the device list holds no device"});
  return list;
}

bool parse_device_list(std::string_view text, std::vector<DeviceEntry>& devices, std::string* error) {
  DeviceList list = read_device_list(text);
  // Cleared before the check, so a failed parse leaves no devices, not even the good rows.
  devices.clear();
  if (!list.problems.empty()) {
    if (error) *error = list.problems.front().text();
    return false;
  }
  devices = std::move(list.devices);
  return true;
}

bool load_device_list(const std::string& path, DeviceList& list, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  list = read_device_list(all.str());
  return true;
}

bool load_device_list(const std::string& path, std::vector<DeviceEntry>& devices, std::string* error) {
  DeviceList list;
  // If the file cannot be opened, the caller's devices stay as they were; a bad row empties them.
  // Only row problems get the path put in front, since the other message already names it.
  if (!load_device_list(path, list, error)) return false;
  devices.clear();
  if (!list.problems.empty()) {
    if (error) *error = path + ": " + list.problems.front().text();
    return false;
  }
  devices = std::move(list.devices);
  return true;
}

std::string device_list_text(const std::vector<DeviceEntry>& devices, const std::vector<std::string>& extra_columns) {
  std::vector<std::string> head{"url", "user", "password"};
  head.insert(head.end(), extra_columns.begin(), extra_columns.end());
  std::string out = csv_row(head) + "\n";
  for (const DeviceEntry& d : devices) {
    std::vector<std::string> row{d.url, d.user, d.password_source.describe()};
    for (const std::string& column : extra_columns) {
      std::string value;
      // Matched by name, so a device may hold its further fields in another order than the header.
      for (const auto& [name, v] : d.extra)
        if (name == column) value = v;
      row.push_back(value);
    }
    out += csv_row(row) + "\n";
  }
  return out;
}

}  // namespace site
