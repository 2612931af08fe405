/*
 * Asks the listed devices in parallel and turns the answers into states, update verdicts, CSV,
 * JSON and an exit code. check_site fills one CheckRow per device, in list order, and the
 * reporting functions read those rows without changing them. A non-empty not_asked outranks
 * whatever info holds, so it is tested first. Both reports take their wording from check_state and
 * check_update, so they agree.
 */
#include "site/site_check.h"

#include <algorithm>

#include "site/csv.h"
#include "site/event_queue.h"
#include "site/parallel.h"

namespace site {

namespace {

std::string opt_text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

}  // namespace

std::string check_state(const CheckRow& row) {
  if (!row.not_asked.empty()) return "not asked";
  return info_state(row.info);
}

std::string check_update(const CheckRow& row, std::optional<int> current_at) {
  if (!row.not_asked.empty()) return "no: " + row.not_asked;
  const DeviceInfo& i = row.info;
  if (!i.reachable) return "no: unreachable";
  if (!i.login_accepted) return "no: login refused";
  if (!i.can_update()) return "no: " + i.blocker;
  // Reached only when the device can take an update, so a blocked one says no whatever its
  // version. With current_at 120, version 120 gives "current" and 119 gives "yes"; an unknown
  // version also gives "yes".
  if (current_at && i.firmware_version && *i.firmware_version >= *current_at) return "current";
  return "yes";
}

const std::vector<std::string>& check_columns() {
  static const std::vector<std::string> columns{"line", "url", "state", "type", "firmware", "version", "mac", "update"};
  return columns;
}

std::vector<std::string> check_cells(const CheckRow& r, std::optional<int> current_at) {
  // Header and cells match by position only, so this order must follow check_columns.
  return {std::to_string(r.line),
          r.info.url,
          check_state(r),
          r.info.device_type ? std::to_string(r.info.device_type) : std::string(),
          r.info.firmware_text,
          opt_text(r.info.firmware_version),
          r.info.mac,
          check_update(r, current_at)};
}

std::string check_csv(const std::vector<CheckRow>& rows, std::optional<int> current_at) {
  std::string out = csv_row(check_columns()) + "\n";
  for (const CheckRow& r : rows) out += csv_row(check_cells(r, current_at)) + "\n";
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
    const std::string u = j["update"];
    (u == "yes" ? can : u == "current" ? current : cannot)++;
    list.push_back(std::move(j));
  }
  return {{"check", true},
          {"current_at", current_at ? nlohmann::json(*current_at) : nlohmann::json()},
          {"summary", {{"devices", rows.size()}, {"can_update", can}, {"current", current}, {"cannot_update", cannot}}},
          {"devices", list}};
}

int check_exit_code(const std::vector<CheckRow>& rows) {
  int code = 0;
  // The worst row decides: codes 0, 1 and 2 together give 2, and an empty list gives 0.
  for (const CheckRow& r : rows) code = std::max(code, r.not_asked.empty() ? info_exit_code(r.info) : 2);
  return code;
}

std::vector<CheckRow> check_site(std::vector<SiteDevice>& devices, int parallel, Events* events,
                                 const std::atomic<bool>* stop) {
  std::vector<CheckRow> rows(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    rows[i].line = devices[i].line;
    rows[i].user = devices[i].user;
    rows[i].info.url = devices[i].url;
    // Preset for all rows and cleared when a worker takes the device up, so rows that a stop
    // leaves out keep this reason.
    rows[i].not_asked = "stopped";
  }
  for_each_index(
      devices.size(), parallel,
      [&](std::size_t i) {
        // Each call touches only its own row and device, and rows is never resized meanwhile, so
        // no lock is needed.
        CheckRow& row = rows[i];
        row.not_asked.clear();
        if (!devices[i].password_error.empty()) {
          row.not_asked = devices[i].password_error;
        } else {
          row.info = query_device(devices[i].url, devices[i].user, devices[i].password);
        }
        wipe(devices[i].password);
        if (events) events->post(DeviceChecked{i, row});
      },
      [&] { return stop && stop->load(); });
  // Covers the devices a stop left out, whose passwords no worker wiped.
  wipe_passwords(devices);
  return rows;
}

}  // namespace site
