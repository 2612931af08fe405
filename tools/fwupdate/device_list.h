// The device list of a batch: a CSV file with one device per row,
//   URL,USER,PASSWORD-SOURCE
// where PASSWORD-SOURCE is env:VARIABLE, file:PATH or prompt. Blank lines and lines beginning
// with '#' are skipped; a first row "url,user,password" is a header. Fields may be quoted with
// '"' ("" inside quotes is one quote); blanks around a field are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/fwupdate/password.h"

namespace fwupdate {

struct DeviceEntry {
  int line = 0;  // row in the file, from 1
  std::string url;
  std::string user;
  PasswordSource password_source;
};

// Splits one CSV row; false (with a message) for an unterminated quote.
bool split_csv_row(std::string_view row, std::vector<std::string>& fields, std::string* error);

// Parses the whole file text; false with "line N: ..." for the first bad row.
bool parse_device_list(std::string_view text, std::vector<DeviceEntry>& devices, std::string* error);

bool load_device_list(const std::string& path, std::vector<DeviceEntry>& devices, std::string* error);

}  // namespace fwupdate
