// What the update library asks a device over CGI before an update, asked on its own: whether
// the device answers, accepts the login, its type, firmware version, MAC text and, for type 2,
// the update settings; for type 1, whether the firmware version needs the credential digest.
// Nothing is changed on the device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace site {

struct DeviceInfo {
  std::string url;
  bool reachable = false;
  bool login_accepted = false;
  int type_result = 0;  // CGI1_CheckDeviceType's result (the type, or a CANTLE_E_ code)
  int device_type = 0;  // 1 or 2; 0 unknown
  std::string firmware_text;
  std::optional<int> firmware_version;  // the number in the text
  std::string mac;
  // Type 2.
  std::string functions;        // Server.Update.function as reported
  bool update_offered = false;  // "2000" among the functions
  std::string update_enable;    // Server.Update.enable
  std::optional<int> update_port;
  // Type 1.
  bool needs_digest = false;  // firmware 620 or above: the upgrade carries the credential digest
  // Every query the device refused, as "what: code"; empty when it answered them all.
  std::vector<std::string> refusals;
  // Why the device cannot take the update, empty when it can.
  std::string blocker;

  bool answered() const { return reachable && login_accepted && refusals.empty(); }
  bool can_update() const { return reachable && login_accepted && device_type != 0 && blocker.empty(); }
};

// How a device's answer ended, as a word for tables and reports: "ok", "refused",
// "unreachable", "login refused".
const char* info_state(const DeviceInfo& info);

// The firmware version number of a version text: the decimal number that begins at its ninth
// character ("V3.50.0-620" gives 620); none when there is no number there.
std::optional<int> firmware_number(const std::string& text);

// Asks the device; one attempt per query. The password is used for the queries only.
DeviceInfo query_device(const std::string& url, const std::string& user, const std::string& password);

// The firmware version alone (the query the update library would make for the device's type).
// Returns the CGI result (greater than 0: `text` holds the version text).
int query_firmware(const std::string& url, const std::string& user, const std::string& password, int device_type,
                   std::string& text);

// The MAC text alone (the query the update library makes for the device's type). Returns the
// CGI result (greater than 0: `mac` holds the text).
int query_mac(const std::string& url, const std::string& user, const std::string& password, int device_type,
              std::string& mac);

// The device type and firmware version alone, for deciding whether a device is current and
// for confirming the version after an update.
struct FirmwareAnswer {
  int result = 0;       // the failing CGI result, or 1
  int device_type = 0;  // 0 when the type was not read
  std::string text;
  std::optional<int> version;
};
FirmwareAnswer ask_firmware(const std::string& url, const std::string& user, const std::string& password);

// Whether a CGI result means the device did not answer at all (unreachable, no answer in time,
// TLS failure, connection cut) as opposed to an answer that refused the query.
bool no_answer(int cgi_result);

nlohmann::json info_json(const DeviceInfo& info);

// Exit status of `fwupdate info`: 0 answered, 1 a query was refused, 2 unreachable or login refused.
int info_exit_code(const DeviceInfo& info);

}  // namespace site
