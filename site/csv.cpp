#include "site/csv.h"

#include "text/text.h"

namespace site {

namespace {

// A field or line without spaces and tabs at either end, nor the carriage return of a CRLF line
// at its end.
std::string trim(std::string_view s) { return std::string(text::trim_back(text::trim_front(s), " \t\r")); }

}  // namespace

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
      // An opening quote, with nothing but blanks before it in the field.
      field.clear();
      quoted = was_quoted = true;
    } else if (c == ',') {
      fields.push_back(was_quoted ? field : trim(field));
      field.clear();
      was_quoted = false;
    } else if (was_quoted) {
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
  fields.push_back(was_quoted ? field : trim(field));
  return true;
}

std::string csv_field(std::string_view text) {
  // Blanks at either end would be dropped by a reader: they are kept inside quotes.
  const bool blank_end =
      !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && !blank_end) return std::string(text);
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + csv_field(fields[i]);
  return out;
}

}  // namespace site
