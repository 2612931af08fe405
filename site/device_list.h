// The device list of a site: a CSV file with one device per row,
//   URL,USER,PASSWORD-SOURCE
// where PASSWORD-SOURCE is env:VARIABLE, file:PATH or prompt. Blank lines and lines beginning
// with '#' are skipped; a first row "url,user,password" is a header. A header may name further
// columns after those three (a scan's "address,state,type,firmware,version,mac"): every row
// then has that many fields, and the further ones are kept with the row. Fields may be quoted
// (site/csv.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/password.h"

namespace site {

struct DeviceEntry {
  int line = 0;  // row in the file, from 1
  std::string url;
  std::string user;
  PasswordSource password_source;
  // The further columns of the header, by name (in lower case), in the header's order.
  std::vector<std::pair<std::string, std::string>> extra;
};

// A row that could not be read, named by its line.
struct ListProblem {
  int line = 0;  // 0: the list as a whole (it holds no device)
  std::string reason;
  std::string text() const;  // "line N: reason", or the reason alone
};

// Everything that could be read from a list, and every row that could not.
struct DeviceList {
  std::vector<DeviceEntry> devices;
  std::vector<std::string> extra_columns;  // the header's further column names, in lower case
  std::vector<ListProblem> problems;
};

DeviceList read_device_list(std::string_view text);

// Parses the whole file text; false with "line N: ..." for the first bad row (or when the list
// holds no device).
bool parse_device_list(std::string_view text, std::vector<DeviceEntry>& devices, std::string* error);
bool load_device_list(const std::string& path, std::vector<DeviceEntry>& devices, std::string* error);
// The whole list with its problems; false with a message when the file cannot be read at all.
bool load_device_list(const std::string& path, DeviceList& list, std::string* error);

// The list as a file: the header "url,user,password" with the further columns, and one row per
// device with its further fields in those columns (empty where it has none).
std::string device_list_text(const std::vector<DeviceEntry>& devices, const std::vector<std::string>& extra_columns);

}  // namespace site
