/*
 * Asks a device over CGI for its type, firmware version, MAC text and update settings, and records
 * each refusal and the first reason that rules out an update. query_device settles reachability,
 * login and type first, because the type decides which CGI call and parameter names the later
 * queries use; ask_type1 or ask_type2 then fills the same DeviceInfo. ask_firmware is the shorter
 * path, type and version alone. Throughout, a CGI result above 0 means a value was read, and
 * anything else is the code to report. The info_ functions only read the finished record.
 */
#include "site/device_info.h"

#include <cctype>
#include <cstring>

#include <cantle.h>

namespace site {

namespace {

constexpr int kBuffer = 2048;
constexpr const char* kUpdateFunction = "2000";

// Type-1 devices answer CGI1_GetParamOne, type-2 devices CGI1_GetParamKwcOne.
int param(int device_type, const std::string& url, const std::string& user, const std::string& password,
          const char* name, std::string& value) {
  char buffer[kBuffer] = {};
  const int r = device_type == 1
                    ? CGI1_GetParamOne(url.c_str(), user.c_str(), password.c_str(), name, buffer, sizeof buffer)
                    : CGI1_GetParamKwcOne(url.c_str(), user.c_str(), password.c_str(), name, buffer, sizeof buffer);
  // The length is bounded by the buffer, so a value that fills it without a terminator is not read
  // past the end. A failed query empties the text, so no value from an earlier query is left in
  // it.
  value = r > 0 ? std::string(buffer, ::strnlen(buffer, sizeof buffer)) : std::string();
  return r;
}

std::string trimmed(const std::string& s) {
  // Blanks alone give an empty string. Otherwise the length spans first to last inclusive: " 2000
  // " has them at 1 and 4, so 4 characters are kept.
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The function list offers `wanted` when one comma-separated item, blanks dropped, equals it.
bool offers(const std::string& list, const std::string& wanted) {
  // For "1000, 2000" the first comma is at 4, so "1000" is compared, then start moves to 5 and "
  // 2000" matches once trimmed. Whole items are compared, so "12000" does not offer "2000".
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string::npos ? list.size() : comma;
    if (trimmed(list.substr(start, end - start)) == wanted) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Reads the digits at the front and stops at the first other character, so "620b" gives 620. Text
// that is empty or begins with anything else, a blank or a sign included, gives none.
std::optional<int> decimal(const std::string& s) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    v = v * 10 + (c - '0');
    if (v > 999999999) return std::nullopt;
  }
  return static_cast<int>(v);
}

void refused(DeviceInfo& info, const std::string& what, int r) {
  info.refusals.push_back(what + ": " + std::to_string(r));
}

void ask_type1(DeviceInfo& info, const std::string& user, const std::string& password) {
  int r = query_mac(info.url, user, password, 1, info.mac);
  // A refused MAC query sets the blocker but does not end the questions, so one run reports the
  // firmware result as well. Later steps set the blocker only while it is empty: the first reason
  // stays.
  if (r <= 0) {
    refused(info, "Network.eth0.MACAddress", r);
    info.blocker = "MAC address not read";
  }
  r = query_firmware(info.url, user, password, 1, info.firmware_text);
  if (r <= 0) {
    refused(info, "Properties.Firmware.Version", r);
    if (info.blocker.empty()) info.blocker = "firmware version not read";
    return;
  }
  info.firmware_version = firmware_number(info.firmware_text);
  // A version text without a number counts as 0, so it is blocked as below 600. Version 599 is
  // blocked, 610 passes without the digest, and 620 passes with it.
  const int version = info.firmware_version.value_or(0);
  info.needs_digest = version >= 620;
  if (version < 600 && info.blocker.empty()) info.blocker = "firmware version below 600";
}

void ask_type2(DeviceInfo& info, const std::string& user, const std::string& password) {
  int r = query_mac(info.url, user, password, 2, info.mac);
  if (r <= 0) {
    refused(info, "Network.eth0.mac", r);
    info.blocker = "MAC address not read";
  }
  r = query_firmware(info.url, user, password, 2, info.firmware_text);
  // For type 2 an unread firmware version is listed as a refusal but sets no blocker, so
  // can_update() may still hold.
  if (r > 0) info.firmware_version = firmware_number(info.firmware_text);
  else refused(info, "System.Firmware.version", r);

  r = param(2, info.url, user, password, "Server.Update.function", info.functions);
  if (r <= 0) {
    refused(info, "Server.Update.function", r);
    if (info.blocker.empty()) info.blocker = "update function list not read";
  } else {
    info.update_offered = offers(info.functions, kUpdateFunction);
    if (!info.update_offered && info.blocker.empty()) info.blocker = "update function 2000 not offered";
  }

  char answer[kBuffer] = {};
  // One query fetches the whole group; the enable flag and the port are then picked out of that
  // answer by keyword.
  r = CGI1_GetParamKwc(info.url.c_str(), user.c_str(), password.c_str(), "action=list&group=Server.Update.*", answer,
                       sizeof answer);
  if (r <= 0) {
    refused(info, "Server.Update.*", r);
    if (info.blocker.empty()) info.blocker = "update settings not read";
    return;
  }
  char value[1024] = {};
  if (CGI1_GetKeyword(answer, "Server.Update.enable", value, sizeof value) > 0) info.update_enable = value;
  // A missing keyword leaves update_enable empty, which blocks the update just as "no" does. The
  // comparison is exact, so "Yes" blocks too.
  if (info.update_enable != "yes" && info.blocker.empty()) info.blocker = "update function not enabled";
  if (CGI1_GetKeyword(answer, "Server.Update.port", value, sizeof value) > 0) info.update_port = decimal(value);
  if (!info.update_port && info.blocker.empty()) info.blocker = "update port not reported";
}

}  // namespace

// Login and argument errors are not in this set; query_device tests for them itself.
// confirm_version relies on the distinction to tell a restarting device from one that refused a
// query.
bool no_answer(int r) {
  return r == CANTLE_E_UNREACHABLE || r == CANTLE_E_TIMEOUT || r == CANTLE_E_TLS || r == CANTLE_E_TRANSFER;
}

std::optional<int> firmware_number(const std::string& text) {
  // Without a ninth character there is no number to read, and substr(8) would throw on a text
  // shorter than 8.
  if (text.size() <= 8) return std::nullopt;
  return decimal(text.substr(8));
}

int query_firmware(const std::string& url, const std::string& user, const std::string& password, int device_type,
                   std::string& text) {
  return param(device_type, url, user, password,
               device_type == 1 ? "Properties.Firmware.Version" : "System.Firmware.version", text);
}

int query_mac(const std::string& url, const std::string& user, const std::string& password, int device_type,
              std::string& mac) {
  return param(device_type, url, user, password, device_type == 1 ? "Network.eth0.MACAddress" : "Network.eth0.mac",
               mac);
}

FirmwareAnswer ask_firmware(const std::string& url, const std::string& user, const std::string& password) {
  FirmwareAnswer a;
  a.result = CGI1_CheckDeviceType(url.c_str(), user.c_str(), password.c_str());
  // The result holds the code of whichever query failed, so a caller can pass it to no_answer.
  // Here device_type stays 0.
  if (a.result <= 0) return a;
  a.device_type = a.result == 1 ? 1 : 2;
  a.result = query_firmware(url, user, password, a.device_type, a.text);
  // The version may be empty although the result is above 0, when the text holds no number at its
  // ninth character.
  if (a.result > 0) a.version = firmware_number(a.text);
  return a;
}

DeviceInfo query_device(const std::string& url, const std::string& user, const std::string& password) {
  DeviceInfo info;
  info.url = url;
  const int r = CGI1_CheckDeviceType(url.c_str(), user.c_str(), password.c_str());
  info.type_result = r;
  // An argument error is counted as unreachable, since it says nothing of the device. Any other
  // code outside no_answer, a refused login included, means the device answered.
  info.reachable = !no_answer(r) && r != CANTLE_E_ARGUMENT;
  info.login_accepted = info.reachable && r != CANTLE_E_LOGIN;
  if (!info.login_accepted) return info;
  if (r <= 0) {
    refused(info, "device type", r);
    info.blocker = "device type not read";
    return info;
  }
  info.device_type = r == 1 ? 1 : 2;
  if (info.device_type == 1) ask_type1(info, user, password);
  else ask_type2(info, user, password);
  return info;
}

const char* info_state(const DeviceInfo& info) {
  // The flags come before the refusals: a device that was not reached, or refused the login, has
  // an empty refusal list and would otherwise read as "ok".
  if (!info.reachable) return "unreachable";
  if (!info.login_accepted) return "login refused";
  return info.refusals.empty() ? "ok" : "refused";
}

nlohmann::json info_json(const DeviceInfo& info) {
  // What was not learned is written as null, not as 0 or an empty string. login_accepted is null
  // for an unreachable device, because the login was never judged.
  nlohmann::json j{
      {"url", info.url},
      {"state", info_state(info)},
      {"reachable", info.reachable},
      {"login_accepted", info.reachable ? nlohmann::json(info.login_accepted) : nlohmann::json()},
      {"device_type", info.device_type == 0 ? nlohmann::json() : nlohmann::json(info.device_type)},
      {"firmware_version_text", info.firmware_text.empty() ? nlohmann::json() : nlohmann::json(info.firmware_text)},
      {"firmware_version", info.firmware_version ? nlohmann::json(*info.firmware_version) : nlohmann::json()},
      {"mac", info.mac.empty() ? nlohmann::json() : nlohmann::json(info.mac)},
      {"can_update", info.can_update()},
      {"blocker", info.blocker.empty() ? nlohmann::json() : nlohmann::json(info.blocker)},
      {"refusals", info.refusals}};
  if (!info.reachable || !info.login_accepted) j["code"] = info.type_result;
  // The keys that follow depend on the type; a device whose type is unknown gets neither set.
  if (info.device_type == 2) {
    j["update_functions"] = info.functions;
    j["update_function_offered"] = info.update_offered;
    j["update_enable"] = info.update_enable;
    j["update_port"] = info.update_port ? nlohmann::json(*info.update_port) : nlohmann::json();
  } else if (info.device_type == 1) {
    j["needs_credential_digest"] = info.needs_digest;
  }
  return j;
}

int info_exit_code(const DeviceInfo& info) {
  if (!info.reachable || !info.login_accepted) return 2;
  return info.refusals.empty() ? 0 : 1;
}

}  // namespace site
