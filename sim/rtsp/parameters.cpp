/*
 * Answers and changes the device's parameter groups for GET and SET command lines. A GET is built
 * from current device state and filtered by key. A SET takes two calls: check_set() judges the
 * items without touching the device, then apply_set() writes them under the device's mutex.
 * Checking every line of a request before applying the first keeps a refused request from leaving
 * half its changes behind.
 */
#include "sim/rtsp/parameters.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace devsim::rtsp {

// out is assigned only once the group is known, so a false result leaves it as it was. GET DDNS
// enable gives "DDNS enable.i=1," and a line end when enable is 1.
bool get_group(DeviceSim::Impl& dev, const std::string& group, const std::string& args, std::string& out) {
  std::vector<std::string> wanted;
  std::size_t p = 0;
  while (p < args.size()) {
    auto c = args.find(',', p);
    if (c == std::string::npos) c = args.size();
    std::string k(text::trim(std::string_view(args).substr(p, c - p)));
    if (!k.empty()) wanted.push_back(k);
    p = c + 1;
  }
  std::vector<std::string> omit;
  if (auto f = dev.fault(fault::kRtspGetOmit)) {
    // With no list in the fault, http_port is the key left out.
    std::string v = f->empty() ? "http_port" : *f;
    std::size_t q = 0;
    while (q < v.size()) {
      auto c = v.find(',', q);
      if (c == std::string::npos) c = v.size();
      omit.emplace_back(text::trim(std::string_view(v).substr(q, c - q)));
      q = c + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> items;  // "key.t", formatted value
  auto quote = [](const std::string& s) { return "\"" + s + "\""; };
  if (group == "DDNS") {
    DdnsState d = dev.ddns();
    items = {{"enable.i", std::to_string(d.enable)},
             {"server_type.s", quote(d.server_type)},
             {"address.s", quote(d.address)},
             {"user_id.s", quote(d.user_id)},
             {"update_time.i", std::to_string(d.update_time)},
             {"dns_name.s", quote(d.dns_name)},
             {"ip_type.s", quote(d.ip_type)}};
  } else if (group == "NETWORK") {
    // These come from dev.ports, not from the settings apply_set() stores.
    items = {{"http_port.i", std::to_string(dev.ports[static_cast<int>(Service::Http)].load())},
             {"rtsp_port.i", std::to_string(dev.ports[static_cast<int>(Service::Rtsp)].load())},
             {"mac.s", quote(dev.cfg.mac)}};
  } else {
    return false;
  }
  out = group;
  for (const auto& [k, v] : items) {
    // Drops the two-character type suffix, so "mac.s" is matched as "mac"; a new entry in the
    // tables above needs such a suffix.
    std::string base = k.substr(0, k.size() - 2);
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), base) == wanted.end()) continue;
    if (std::find(omit.begin(), omit.end(), base) != omit.end()) continue;
    out += " " + k + "=" + v + ",";
  }
  out += "\r\n";
  return true;
}

// Numeric values are parsed here only to prove that apply_set() can convert them without an
// exception. The type letter may be absent.
bool check_set(const std::string& group, const std::vector<Item>& items) {
  for (const auto& it : items) {
    std::string key;
    char type;
    split_type(it.key, key, type);
    if (type != 0 && type != 'i' && type != 's') return false;
    int v;
    if (group == "DDNS") {
      static const char* texts[] = {"server_type", "address", "user_id", "user_pw", "dns_name", "ip_type"};
      bool text =
          std::find_if(std::begin(texts), std::end(texts), [&](const char* t) { return key == t; }) != std::end(texts);
      bool number = key == "enable" || key == "update_time";
      if (!text && !number) return false;
      if (number && !parse_int(it.value, v)) return false;
    } else if (group == "NETWORK") {
      if ((key != "rtsp_port" && key != "http_port") || !parse_port(it.value, v)) return false;
    } else if (group == "CMD_REBOOT") {
      if (key != "reboot" || !parse_int(it.value, v)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool apply_set(DeviceSim::Impl& dev, const std::string& group, const std::vector<Item>& items) {
  bool reboot = false;
  // Held until return, so dev.bump() also runs under the lock.
  std::lock_guard<std::mutex> lock(dev.mu);
  for (const auto& it : items) {
    std::string key;
    char type;
    split_type(it.key, key, type);
    DdnsState& d = dev.state.ddns;
    if (group == "DDNS") {
      if (key == "enable") d.enable = std::stoi(it.value);
      else if (key == "update_time") d.update_time = std::stoi(it.value);
      else if (key == "server_type") d.server_type = it.value;
      else if (key == "address") d.address = it.value;
      else if (key == "user_id") d.user_id = it.value;
      else if (key == "user_pw") d.user_pw = it.value;
      else if (key == "dns_name") d.dns_name = it.value;
      else if (key == "ip_type") d.ip_type = it.value;
    } else if (group == "NETWORK") {
      if (key == "rtsp_port") dev.state.rtsp_port_setting = std::stoi(it.value);
      else dev.state.http_port_setting = std::stoi(it.value);
    } else if (group == "CMD_REBOOT") {
      // Each reboot item overwrites the one before it, so the last in the line decides.
      reboot = std::stoi(it.value) == 1;
    }
  }
  dev.bump();
  return reboot;
}

}  // namespace devsim::rtsp
