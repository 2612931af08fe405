/*
 * Turns a CSV text of devices into checked entries. Loading reads the whole file into memory and
 * hands it to the parser, which goes line by line, skips blanks and comments, splits each
 * remaining row into fields and checks them. The first bad line ends the parse with its number in
 * the message, and loading adds the path in front. After a failure the list may hold the entries
 * before the bad line, so it is meaningful only on success.
 */
#include "tools/fwupdate/device_list.h"

#include <fstream>
#include <sstream>

#include "text/text.h"

namespace fwupdate {

namespace {

constexpr std::size_t kMaxUrl = 199;
constexpr std::size_t kMaxUser = 99;

// A field or line without spaces and tabs at either end, nor the carriage return of a CRLF line
// at its end.
std::string trim(std::string_view s) { return std::string(text::trim_back(text::trim_front(s), " \t\r")); }

using text::lower;

}  // namespace

// The row `x , "a ""b"", c"` gives two fields, `x` and `a "b", c`: inside quotes a comma is text,
// a doubled quote stands for one, and spaces are kept.
bool split_csv_row(std::string_view row, std::vector<std::string>& fields, std::string* error) {
  fields.clear();
  std::string field;
  bool quoted = false, was_quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < row.size() && row[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && trim(field).empty()) {
      field.clear();
      quoted = was_quoted = true;
    } else if (c == ',') {
      fields.push_back(was_quoted ? field : trim(field));
      field.clear();
      was_quoted = false;
    } else if (was_quoted) {
      // Blanks between the closing quote and the next comma are dropped, including the carriage
      // return of a CRLF line.
      if (c != ' ' && c != '\t' && c != '\r') {
        if (error) *error = "text after a closing quote";
        return false;
      }
    } else {
      field.push_back(c);
    }
  }
  if (quoted) {
    if (error) *error = "a quote is not closed";
    return false;
  }
  // The last field has no comma after it, so it is added here; "a," therefore gives two fields,
  // the second empty.
  fields.push_back(was_quoted ? field : trim(field));
  return true;
}

bool parse_device_list(std::string_view text, std::vector<DeviceEntry>& devices, std::string* error) {
  devices.clear();
  int line_no = 0;
  bool first_row = true;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a newline `nl` is npos and substr takes the rest, so an unterminated last line is
    // still read. Rows are cut before quotes are looked at, so a quoted field cannot span lines.
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Counted before blank and comment lines are skipped, so reported numbers match the file.
    ++line_no;
    const std::string bare = trim(line);
    if (bare.empty() || bare[0] == '#') continue;
    std::vector<std::string> fields;
    std::string why;
    if (!split_csv_row(line, fields, &why)) {
      if (error) *error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    }
    // Only the first row that is neither blank nor a comment can be a heading, and its third
    // column may have any name.
    if (first_row) {
      first_row = false;
      if (fields.size() == 3 && lower(fields[0]) == "url" && lower(fields[1]) == "user") continue;
    }
    auto fail = [&](const std::string& what) {
      if (error) *error = "line " + std::to_string(line_no) + ": " + what;
      return false;
    };
    if (fields.size() != 3)
      return fail("expected 3 fields (URL,USER,PASSWORD-SOURCE), found " + std::to_string(fields.size()));
    DeviceEntry d;
    d.line = line_no;
    d.url = fields[0];
    d.user = fields[1];
    if (d.url.empty()) return fail("the URL is empty");
    if (d.url.size() > kMaxUrl) return fail("the URL is longer than " + std::to_string(kMaxUrl) + " bytes");
    if (d.user.empty()) return fail("the user is empty");
    if (d.user.size() > kMaxUser) return fail("the user is longer than " + std::to_string(kMaxUser) + " bytes");
    if (!PasswordSource::parse(fields[2], d.password_source, &why)) return fail(why);
    devices.push_back(std::move(d));
  }
  if (devices.empty()) {
    if (error) *error = "the device list holds no device";
    return false;
  }
  return true;
}

bool load_device_list(const std::string& path, std::vector<DeviceEntry>& devices, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (!parse_device_list(all.str(), devices, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace fwupdate
