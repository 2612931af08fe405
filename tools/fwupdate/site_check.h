// batch --check: what every device of a list answers before an update, as an aligned table for
// a person, CSV and JSON for scripts. Nothing is updated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/fwupdate/device_info.h"

namespace fwupdate {

struct CheckRow {
  int line = 0;  // row of the device list
  std::string user;
  DeviceInfo info;        // info.url is the device's URL
  std::string not_asked;  // why the device was not asked (its password could not be read)
};

// "ok", "refused", "unreachable", "login refused" or "not asked".
std::string check_state(const CheckRow& row);
// "yes", "current" (firmware version at least `current_at`), or "no: <why>".
std::string check_update(const CheckRow& row, std::optional<int> current_at);

std::string check_table(const std::vector<CheckRow>& rows, std::optional<int> current_at);
std::string check_csv(const std::vector<CheckRow>& rows, std::optional<int> current_at);
nlohmann::json check_json(const std::vector<CheckRow>& rows, std::optional<int> current_at);

// 0 every device answered, 1 a device refused a question, 2 a device unreachable, its login
// refused or not asked.
int check_exit_code(const std::vector<CheckRow>& rows);

}  // namespace fwupdate
