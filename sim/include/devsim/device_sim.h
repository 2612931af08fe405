// A simulated networked video device: RTSP control port, web server with CGI, update port
// (type-2 devices) and upgrade port (type-1 devices), with faults on demand.
//
// Tests embed a DeviceSim in-process:
//
//   devsim::DeviceSimConfig cfg;           // defaults: type 2, 127.0.0.1, free ports, upgrade 4004
//   cfg.bind = "127.0.0.2";
//   cfg.upgrade_port = 0;
//   devsim::DeviceSim dev(cfg);
//   std::string err;
//   ASSERT_TRUE(dev.start(&err)) << err;
//   ... connect to dev.address() : dev.port(devsim::Service::Rtsp) ...
//   dev.wait_for([&] { return dev.journal(devsim::Service::Rtsp).size() >= 2; }, 5s);
//   dev.stop();                            // also done by the destructor
//
// Every thread the simulator starts ends in stop(). What crosses each port is documented in
// docs/device-protocols.md.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <devsim/faults.h>

namespace devsim {

enum class Service { Rtsp, Http, Update, Upgrade };
const char* service_name(Service s);  // "rtsp", "http", "update", "upgrade"

struct Account {
  std::string user;
  std::string password;
};

// Dynamic-DNS registration as the device keeps it.
struct DdnsState {
  int enable = 0;
  std::string server_type = "custom01";
  std::string address;
  std::string user_id;
  std::string user_pw;  // kept, never reported back
  int update_time = 0;
  std::string dns_name;
  std::string ip_type = "real";
};

// The update-port settings reported over CGI (type-2 devices).
struct UpdateSettings {
  std::string enable = "yes";           // Server.Update.enable
  int port = -1;                        // Server.Update.port; -1: the port really listened on
  std::string function = "1000, 2000";  // Server.Update.function
};

// Caps on what the device accepts from a client, so that no client can make it allocate
// without bound, and the pacing of some faults.
struct Limits {
  std::size_t max_rtsp_request = 16 * 1024;             // one RTSP request, head and body
  std::size_t max_update_packet = 64u * 1024 * 1024;    // total length of one update-port packet
  std::uint64_t max_upgrade_bytes = 64u * 1024 * 1024;  // firmware file on the upgrade port
  int io_timeout_ms = 10000;                            // longest silence while a request or file is expected
  int rtsp_idle_timeout_ms = 300000;                    // an idle RTSP control connection is closed after this
  int max_connections = 32;                             // per service; more are closed at once
  int upgrade_progress_step = 10;                       // percent between PROG records on the upgrade port
  int update_progress_steps = 4;                        // progress replies on the update port (25, 50, 75, 100)
  int fault_pause_ms = 50;                              // pause between the pieces of a split or slow fault
  std::size_t fault_piece_bytes = 256;                  // piece size of update-many-pieces
  std::size_t slow_read_bytes = 1024;                   // read size of *-slow-read
  int slow_read_pause_ms = 5;                           // pause after each read of *-slow-read
  int flood_packets = 25;                               // default packet count of update-flood
};

struct DeviceSimConfig {
  int type = 2;                    // 1 or 2
  std::string bind = "127.0.0.1";  // the only address the device listens on (IPv4 dotted)
  // Ports: 0 picks a free one, -1 leaves the service off.
  int rtsp_port = 0;
  int http_port = 0;
  int update_port = 0;
  int upgrade_port = 4004;

  Account rtsp_account{"root", "qiru"};               // digest login of the RTSP port
  std::vector<Account> accounts{{"admin", "admin"}};  // web, update and upgrade logins
  std::string realm = "DeviceSim";
  std::string web_auth = "any";  // "any", "digest" or "basic"
  // The Digest algorithms the web server offers, one challenge each, most preferred first:
  // "MD5", "MD5-sess", "SHA-256", "SHA-256-sess" (see web_digest_algorithms()).
  std::vector<std::string> web_digest{"MD5"};
  bool require_setup_for_set = true;  // EXT_CMD SET needs SETUP first on the connection (454)

  std::string mac = "00:1C:63:5A:0E:21";
  int firmware_version = 620;
  std::string firmware_version_text;  // empty: "V3.50.0-" followed by firmware_version
  DdnsState ddns;
  UpdateSettings update;
  std::string key = "KQMTZ947586172839465718293746518";  // first 16 bytes: AES-128 key

  // Faults (devsim/faults.h) and their values; the value is "" for faults without one.
  std::map<Fault, std::string> faults;
  std::string storage_dir;  // empty: firmware is kept in memory only
  int reboot_delay_ms = 1000;
  // Greater than 0: after a successful update ("update success", either port) the device
  // reboots (down for reboot_delay_ms) and comes back reporting this firmware version, unless
  // the fault flash-keeps-old-version is on. 0: the device goes on as before, no reboot.
  int firmware_version_after_update = 0;
  // With firmware_version_after_update: how long the device goes on running, and answering with
  // its old firmware version, after it has reported "update success" and before it goes down
  // for the reboot. 0: it goes down at once.
  int reboot_after_update_ms = 0;
  Limits limits;

  std::string version_text() const;
};

// The Digest algorithms the web server can offer (web_digest).
const std::vector<std::string>& web_digest_algorithms();

// Adds "NAME" or "NAME=VALUE" to cfg.faults; false (with a message) for an unknown name.
bool add_fault(DeviceSimConfig& cfg, std::string_view spec, std::string* error = nullptr);

// Reads a JSON configuration (see docs/device-protocols.md) over the fields of cfg.
bool parse_config_json(std::string_view text, DeviceSimConfig& cfg, std::string* error = nullptr);
bool load_config_file(const std::string& path, DeviceSimConfig& cfg, std::string* error = nullptr);

// What one service received: the raw bytes of one request (or of what a connection sent before
// it was given up), and what the device made of it.
struct JournalEntry {
  Service service;
  std::uint64_t connection;  // numbered per device from 1, across all services
  std::string bytes;
  std::string note;  // e.g. "DESCRIBE 401", "upload ok", "bad magic"
};

struct StoredFirmware {
  Service service;  // Update or Upgrade
  std::string bytes;
  std::string path;  // file in storage_dir, empty when kept in memory only
  int mode = 0;      // upgrade mode (176/177), 0 for the update port
};

// The device's settings as they stand now.
struct DeviceState {
  DdnsState ddns;
  int rtsp_port_setting = 0;  // ports that take effect at the next reboot
  int http_port_setting = 0;
  unsigned boots = 0;  // 1 after start(), +1 for every completed reboot
  bool rebooting = false;
  int firmware_version = 0;  // the version the device reports now
};

class DeviceSim {
 public:
  explicit DeviceSim(DeviceSimConfig cfg = {});
  ~DeviceSim();
  DeviceSim(const DeviceSim&) = delete;
  DeviceSim& operator=(const DeviceSim&) = delete;

  // Binds and starts every service that is not off. On failure nothing keeps running.
  bool start(std::string* error = nullptr);
  // Stops every service and joins every thread; safe to call twice.
  void stop();

  const std::string& address() const;
  int type() const;
  // The port a service listens on now; 0 when it is off or (during a reboot) down.
  std::uint16_t port(Service s) const;

  std::vector<JournalEntry> journal() const;
  std::vector<JournalEntry> journal(Service s) const;
  void clear_journal();

  std::vector<StoredFirmware> firmware() const;
  DeviceState state() const;

  void set_fault(const Fault& f, const std::string& value = "");
  void clear_fault(const Fault& f);
  std::optional<std::string> fault(const Fault& f) const;

  // Waits until pred() holds, re-checking it after every journal entry, stored firmware, state
  // change or reboot step, for at most timeout. pred may call the accessors above.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
