/*
 * Builds the JSON text by joining strings, without a JSON library. Object collects the members of
 * one object and quoted escapes the strings; config_json works from the inside out, finishing each
 * nested object and passing it to its parent as a ready value. Members appear in the order of the
 * calls. The key names are shared with parse_config_json, so a key renamed here has to be renamed
 * there.
 */
#include "sim/remote/config_json.h"

#include <cstdio>
#include <string_view>

namespace devsim {
namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // unsigned char matters: where char is signed, bytes from 0x80 up would be negative, pass the
  // test for c < 0x20 and be escaped as control characters. This way UTF-8 text goes through
  // unchanged.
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
  // json_value goes in as it stands, so it must already be valid JSON: a number, true or false, or
  // a finished object or array. Plain text has to go through text(), which quotes it. Keys are not
  // checked for duplicates.
  Object& add(std::string_view key, const std::string& json_value) {
    text_ += (text_.empty() ? "" : ",") + quoted(key) + ":" + json_value;
    return *this;
  }
  Object& add(std::string_view key, long long number) { return add(key, std::to_string(number)); }
  Object& text(std::string_view key, std::string_view value) { return add(key, quoted(value)); }
  std::string done() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

std::string account(const Account& a) { return Object().text("user", a.user).text("password", a.password).done(); }

}  // namespace

std::string config_json(const DeviceSimConfig& cfg) {
  std::string accounts;
  // The comma depends on what has been collected so far, so the first account gets none, and an
  // empty list ends up as [] below.
  for (const Account& a : cfg.accounts) accounts += (accounts.empty() ? "" : ",") + account(a);
  std::string digest;
  for (const std::string& a : cfg.web_digest) digest += (digest.empty() ? "" : ",") + quoted(a);
  Object faults;
  // A fault set without a value is still written, as its name with an empty string, so it is not
  // lost. With no faults the object is {}.
  for (const auto& [name, value] : cfg.faults) faults.text(name, value);
  const Limits& l = cfg.limits;
  // Each chain works on a temporary Object that lives until the end of the full expression. done()
  // returns a new string, so nothing refers to the temporary after that.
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

}  // namespace devsim
