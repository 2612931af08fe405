// A site check: what every device of a list answers before an update (site/device_info.h), in
// parallel, with whether each can take the update; nothing is changed on any device. The
// results as CSV and JSON reports; an aligned table for a person is the front end's.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "site/device_info.h"
#include "site/site_device.h"

namespace site {

class Events;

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

// The report's columns: line, url, state, type, firmware, version, mac, update; each row's
// values as text ("" where nothing is known).
const std::vector<std::string>& check_columns();
std::vector<std::string> check_cells(const CheckRow& row, std::optional<int> current_at);

std::string check_csv(const std::vector<CheckRow>& rows, std::optional<int> current_at);
nlohmann::json check_json(const std::vector<CheckRow>& rows, std::optional<int> current_at);

// 0 every device answered, 1 a device refused a question, 2 a device unreachable, its login
// refused or not asked.
int check_exit_code(const std::vector<CheckRow>& rows);

// Asks every device, up to `parallel` at once (at least 1), and wipes each password once asked.
// Each row is posted to `events` (DeviceChecked) as soon as it is known. `stop`, when set,
// stops asking further devices: those rows stay not asked ("stopped"). Returns when every device
// has been asked: a window calls it on a thread of its own (not its GUI thread) and sets `stop`
// from the GUI thread.
std::vector<CheckRow> check_site(std::vector<SiteDevice>& devices, int parallel, Events* events = nullptr,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace site
