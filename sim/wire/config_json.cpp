/*
 * Turns a DeviceSimConfig into JSON text and reads it back, so that a configuration can live in a
 * file or travel as one line of the control protocol. The writer builds the text by hand from
 * small string helpers, while the reader parses with nlohmann::json and takes the result over key
 * by key. Both sides spell out the same keys, and the reader refuses a key it does not know, so a
 * field added to one side has to be added to the other. Reading works on a copy of the caller's
 * configuration, which is replaced only once the whole text has passed.
 */
#include "sim/wire/config_json.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devsim {
namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as a negative signed char, a UTF-8 byte would pass the test for c <
  // 0x20 and be escaped as a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Members of one object, joined with commas.
class Object {
 public:
  // The value goes in exactly as given, so it must be finished JSON: a nested object from done(),
  // an array, or a bare word such as true. Plain strings belong in text(), which quotes them.
  Object& add(std::string_view key, const std::string& json_value) {
    text_ += (text_.empty() ? "" : ",") + json_text(key) + ":" + json_value;
    return *this;
  }
  // A bool passed directly would land here and be written as 0 or 1, which the reader's
  // get<bool>() refuses; that is why config_json passes the words "true" and "false".
  Object& add(std::string_view key, long long number) { return add(key, std::to_string(number)); }
  Object& text(std::string_view key, std::string_view value) { return add(key, json_text(value)); }
  std::string done() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

std::string account(const Account& a) { return Object().text("user", a.user).text("password", a.password).done(); }

}  // namespace

std::string config_json(const DeviceSimConfig& cfg) {
  std::string accounts;
  // Arrays are joined here by hand, since Object only produces key and value pairs.
  for (const Account& a : cfg.accounts) accounts += (accounts.empty() ? "" : ",") + account(a);
  std::string digest;
  for (const std::string& a : cfg.web_digest) digest += (digest.empty() ? "" : ",") + json_text(a);
  Object faults;
  // Each fault is written as a string, even when its value is empty; the reader turns an empty
  // string back into a fault without a value.
  for (const auto& [f, value] : cfg.faults) faults.text(f.name, value);
  const Limits& l = cfg.limits;
  // Nothing is validated on the way out. The kind of each value must match what the reader asks
  // for: update.enable is text, for example, while ddns.enable is a number. The passwords and the
  // key appear in the result in clear.
  return Object()
      .add("type", cfg.type)
      .text("bind", cfg.bind)
      .add("ports", Object()
                        .add("rtsp", cfg.rtsp_port)
                        .add("http", cfg.http_port)
                        .add("update", cfg.update_port)
                        .add("upgrade", cfg.upgrade_port)
                        .done())
      .add("rtsp_account", account(cfg.rtsp_account))
      .add("accounts", "[" + accounts + "]")
      .text("realm", cfg.realm)
      .text("web_auth", cfg.web_auth)
      .add("web_digest", "[" + digest + "]")
      .add("require_setup_for_set", cfg.require_setup_for_set ? "true" : "false")
      .text("mac", cfg.mac)
      .add("firmware_version", cfg.firmware_version)
      .text("firmware_version_text", cfg.firmware_version_text)
      .add("ddns", Object()
                       .add("enable", cfg.ddns.enable)
                       .text("server_type", cfg.ddns.server_type)
                       .text("address", cfg.ddns.address)
                       .text("user_id", cfg.ddns.user_id)
                       .text("user_pw", cfg.ddns.user_pw)
                       .add("update_time", cfg.ddns.update_time)
                       .text("dns_name", cfg.ddns.dns_name)
                       .text("ip_type", cfg.ddns.ip_type)
                       .done())
      .add("update", Object()
                         .text("enable", cfg.update.enable)
                         .add("port", cfg.update.port)
                         .text("function", cfg.update.function)
                         .done())
      .text("key", cfg.key)
      .add("faults", faults.done())
      .text("storage", cfg.storage_dir)
      .add("reboot_delay_ms", cfg.reboot_delay_ms)
      .add("firmware_version_after_update", cfg.firmware_version_after_update)
      .add("reboot_after_update_ms", cfg.reboot_after_update_ms)
      .add("limits", Object()
                         .add("max_rtsp_request", static_cast<long long>(l.max_rtsp_request))
                         .add("max_update_packet", static_cast<long long>(l.max_update_packet))
                         .add("max_upgrade_bytes", static_cast<long long>(l.max_upgrade_bytes))
                         .add("io_timeout_ms", l.io_timeout_ms)
                         .add("rtsp_idle_timeout_ms", l.rtsp_idle_timeout_ms)
                         .add("max_connections", l.max_connections)
                         .add("upgrade_progress_step", l.upgrade_progress_step)
                         .add("update_progress_steps", l.update_progress_steps)
                         .add("fault_pause_ms", l.fault_pause_ms)
                         .add("fault_piece_bytes", static_cast<long long>(l.fault_piece_bytes))
                         .add("slow_read_bytes", static_cast<long long>(l.slow_read_bytes))
                         .add("slow_read_pause_ms", l.slow_read_pause_ms)
                         .add("flood_packets", l.flood_packets)
                         .done())
      .done();
}

// ---- the reader ----

namespace {

using nlohmann::json;

// A key left out keeps what the account already holds: the current setting for rtsp_account, the
// defaults of a new Account for an entry of the accounts list.
void read_account(const json& j, Account& a) {
  for (auto& [k, v] : j.items()) {
    if (k == "user") a.user = v.get<std::string>();
    else if (k == "password") a.password = v.get<std::string>();
    else throw std::runtime_error("unknown account key: " + k);
  }
}

// An absent key leaves the limit as it was; a value of the wrong type makes get throw, which
// parse_config_json reports as its error.
template <typename T>
void read_limit(const json& j, const char* key, T& out) {
  if (j.contains(key)) out = j.at(key).get<T>();
}

}  // namespace

// Lays the text over the configuration passed in: keys that are absent keep the caller's values.
// On failure cfg is unchanged and the reason goes to error, which may be null.
bool parse_config_json(std::string_view text, DeviceSimConfig& cfg, std::string* error) {
  try {
    json j = json::parse(text);
    // Without this check a bare null would pass as an empty configuration, because it has no items
    // to loop over.
    if (!j.is_object()) throw std::runtime_error("the configuration must be a JSON object");
    DeviceSimConfig c = cfg;
    for (auto& [k, v] : j.items()) {
      if (k == "type") c.type = v.get<int>();
      else if (k == "bind") c.bind = v.get<std::string>();
      else if (k == "ports") {
        for (auto& [pk, pv] : v.items()) {
          if (pk == "rtsp") c.rtsp_port = pv.get<int>();
          else if (pk == "http") c.http_port = pv.get<int>();
          else if (pk == "update") c.update_port = pv.get<int>();
          else if (pk == "upgrade") c.upgrade_port = pv.get<int>();
          else throw std::runtime_error("unknown port: " + pk);
        }
      } else if (k == "rtsp_account") read_account(v, c.rtsp_account);
      else if (k == "accounts") {
        // The list replaces the caller's accounts instead of adding to them, so an empty list
        // leaves none.
        c.accounts.clear();
        for (auto& a : v) {
          Account acc;
          read_account(a, acc);
          c.accounts.push_back(acc);
        }
      } else if (k == "realm") c.realm = v.get<std::string>();
      else if (k == "web_auth") c.web_auth = v.get<std::string>();
      else if (k == "web_digest") c.web_digest = v.get<std::vector<std::string>>();
      else if (k == "require_setup_for_set") c.require_setup_for_set = v.get<bool>();
      else if (k == "mac") c.mac = v.get<std::string>();
      else if (k == "firmware_version") c.firmware_version = v.get<int>();
      else if (k == "firmware_version_text") c.firmware_version_text = v.get<std::string>();
      else if (k == "ddns") {
        for (auto& [dk, dv] : v.items()) {
          if (dk == "enable") c.ddns.enable = dv.get<int>();
          else if (dk == "server_type") c.ddns.server_type = dv.get<std::string>();
          else if (dk == "address") c.ddns.address = dv.get<std::string>();
          else if (dk == "user_id") c.ddns.user_id = dv.get<std::string>();
          else if (dk == "user_pw") c.ddns.user_pw = dv.get<std::string>();
          else if (dk == "update_time") c.ddns.update_time = dv.get<int>();
          else if (dk == "dns_name") c.ddns.dns_name = dv.get<std::string>();
          else if (dk == "ip_type") c.ddns.ip_type = dv.get<std::string>();
          else throw std::runtime_error("unknown ddns key: " + dk);
        }
      } else if (k == "update") {
        for (auto& [uk, uv] : v.items()) {
          if (uk == "enable") c.update.enable = uv.get<std::string>();
          else if (uk == "port") c.update.port = uv.get<int>();
          else if (uk == "function") c.update.function = uv.get<std::string>();
          else throw std::runtime_error("unknown update key: " + uk);
        }
      } else if (k == "key") c.key = v.get<std::string>();
      else if (k == "faults") {
        // Accepts either an array of specs or an object of names and values. Unlike accounts, the
        // faults already present are not cleared first.
        std::string err;
        if (v.is_array()) {
          for (auto& f : v)
            if (!add_fault(c, f.get<std::string>(), &err)) throw std::runtime_error(err);
        } else {
          for (auto& [fk, fv] : v.items()) {
            std::string spec = fk;
            // Builds the spec add_fault takes. Null or "" gives the bare name; the number 3 and
            // the string "3" both give "name=3", as strings are taken without the quotes dump()
            // would add.
            if (!fv.is_null() && !(fv.is_string() && fv.get<std::string>().empty()))
              spec += "=" + (fv.is_string() ? fv.get<std::string>() : fv.dump());
            if (!add_fault(c, spec, &err)) throw std::runtime_error(err);
          }
        }
      } else if (k == "storage") c.storage_dir = v.get<std::string>();
      else if (k == "reboot_delay_ms") c.reboot_delay_ms = v.get<int>();
      else if (k == "firmware_version_after_update") c.firmware_version_after_update = v.get<int>();
      else if (k == "reboot_after_update_ms") c.reboot_after_update_ms = v.get<int>();
      else if (k == "limits") {
        auto& L = c.limits;
        for (auto& [lk, lv] : v.items()) {
          (void)lv;
          // Must list the same names as the read_limit calls below. A name missing here is refused
          // even if it is read there; one listed only here would be accepted and ignored.
          static const char* names[] = {"max_rtsp_request",      "max_update_packet",     "max_upgrade_bytes",
                                        "io_timeout_ms",         "rtsp_idle_timeout_ms",  "max_connections",
                                        "upgrade_progress_step", "update_progress_steps", "fault_pause_ms",
                                        "fault_piece_bytes",     "slow_read_bytes",       "slow_read_pause_ms",
                                        "flood_packets"};
          // read_limit only looks up the names it is given, so a misspelt limit would go unnoticed
          // without this pass.
          bool known = false;
          for (const char* n : names) known = known || lk == n;
          if (!known) throw std::runtime_error("unknown limit: " + lk);
        }
        read_limit(v, "max_rtsp_request", L.max_rtsp_request);
        read_limit(v, "max_update_packet", L.max_update_packet);
        read_limit(v, "max_upgrade_bytes", L.max_upgrade_bytes);
        read_limit(v, "io_timeout_ms", L.io_timeout_ms);
        read_limit(v, "rtsp_idle_timeout_ms", L.rtsp_idle_timeout_ms);
        read_limit(v, "max_connections", L.max_connections);
        read_limit(v, "upgrade_progress_step", L.upgrade_progress_step);
        read_limit(v, "update_progress_steps", L.update_progress_steps);
        read_limit(v, "fault_pause_ms", L.fault_pause_ms);
        read_limit(v, "fault_piece_bytes", L.fault_piece_bytes);
        read_limit(v, "slow_read_bytes", L.slow_read_bytes);
        read_limit(v, "slow_read_pause_ms", L.slow_read_pause_ms);
        read_limit(v, "flood_packets", L.flood_packets);
      } else throw std::runtime_error("unknown key: " + k);
    }
    // These checks run on the merged result, so a value inherited from the caller can fail them
    // too, even when the text never mentions it.
    if (c.type != 1 && c.type != 2) throw std::runtime_error("type must be 1 or 2");
    if (c.key.size() < 16) throw std::runtime_error("key must have at least 16 characters");
    // Applies whatever web_auth says, whereas WebServer::start accepts an empty list when the mode
    // is "basic".
    if (c.web_digest.empty()) throw std::runtime_error("web_digest must name at least one algorithm");
    const auto& known = web_digest_algorithms();
    // The comparison is exact, including case, as in WebServer::start.
    for (const std::string& a : c.web_digest)
      if (std::find(known.begin(), known.end(), a) == known.end())
        throw std::runtime_error("unknown web_digest algorithm: " + a);
    // The only write to cfg, placed after the last check that can throw, so a caller never sees a
    // half-applied configuration.
    cfg = std::move(c);
    return true;
  } catch (const std::exception& e) {
    // Parse errors and type mismatches from the JSON library arrive here as well, since its
    // exceptions derive from std::exception.
    if (error) *error = e.what();
    return false;
  }
}

bool load_config_file(const std::string& path, DeviceSimConfig& cfg, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  // An empty file yields an empty text, which json::parse then rejects.
  ss << in.rdbuf();
  std::string text = ss.str();
  // A text of exactly 1048576 bytes still passes. The size is tested after reading but before
  // parsing.
  if (text.size() > 1024 * 1024) {
    if (error) *error = path + " is too large for a configuration";
    return false;
  }
  // A local string, so that the path can be put in front of the message and the caller may still
  // pass a null error.
  std::string err;
  if (!parse_config_json(text, cfg, &err)) {
    if (error) *error = path + ": " + err;
    return false;
  }
  return true;
}

}  // namespace devsim
