// The CSV of site files and reports: fields separated by ',', a field holding ',', '"' or a line
// end quoted with '"' ("" inside quotes is one quote). Blanks around a field, and around the
// quotes of a quoted one, are dropped; blanks inside the quotes are kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace site {

// Splits one row; false (with a message) for an unterminated quote or text after a closing one.
bool split_csv_row(std::string_view row, std::vector<std::string>& fields, std::string* error);

// The field as it stands in a row: quoted when it has to be.
std::string csv_field(std::string_view text);

// Fields joined into one row, without a line end.
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace site
