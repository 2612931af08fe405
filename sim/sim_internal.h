// Shared state of one simulated device, used by its four services.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <devsim/device_sim.h>
#include "sim/net.h"

namespace devsim {

class WebServer;

struct DeviceSim::Impl {
  explicit Impl(DeviceSimConfig c);
  ~Impl();

  // Fixed for the device's life (faults aside, which live in `faults` below).
  const DeviceSimConfig cfg;

  // Journal, firmware, state and faults; `change` counts every change for wait_for().
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::uint64_t change = 0;
  std::vector<JournalEntry> journal;
  std::vector<StoredFirmware> firmware;
  std::size_t stored_count[4] = {0, 0, 0, 0};  // files written to the storage folder, per service
  DeviceState state;
  std::map<Fault, std::string> faults;
  int current_rtsp_port = 0;  // the ports of the current boot (0: pick a free one)
  int current_http_port = 0;
  std::string firmware_text;     // the version text reported now (state.firmware_version its number)
  int version_after_reboot = 0;  // > 0: the version the next boot comes back with

  std::atomic<std::uint64_t> next_conn{0};
  std::atomic<int> ports[4] = {0, 0, 0, 0};

  // Services and the control thread that reboots them.
  std::mutex services_mu;
  TcpService rtsp, update, upgrade;
  std::unique_ptr<WebServer> web;
  std::mutex control_mu;
  std::condition_variable control_cv;
  bool reboot_requested = false;
  int reboot_after_ms = 0;  // how long the device stays up before the requested reboot begins
  bool stopping = false;
  bool started = false;
  std::thread control;

  // Web digest nonces handed out, newest last.
  std::mutex nonce_mu;
  std::deque<std::string> web_nonces;

  void record(Service s, std::uint64_t conn, std::string bytes, std::string note);
  void bump();  // mu held
  std::optional<std::string> fault(const Fault& f) const;
  bool has_fault(const Fault& f) const { return fault(f).has_value(); }
  int fault_int(const Fault& f, int fallback) const;
  void store_firmware(Service s, std::string bytes, int mode);
  DdnsState ddns() const;
  // Reboots the device, beginning `after_ms` from now (control_mu not held).
  void request_reboot(int after_ms = 0);
  std::string version_text() const;
  int firmware_version() const;
  // A successful update (result 1) has been reported and its connection closed: reboot into the
  // new version when the device is set up to (firmware_version_after_update), once
  // reboot_after_update_ms has passed.
  void update_succeeded();

  bool start_services(std::string* error);  // services_mu held
  void stop_services();                     // services_mu held
  void control_loop();
};

std::string random_hex(std::size_t bytes);

// Reading an uploaded body, with the slow-read and reset-in-the-middle faults.
enum class BodyResult { Ok, Closed, Timeout, Stopped, Error, Reset };
BodyResult read_body(DeviceSim::Impl& dev, Conn& conn, std::string& out, std::size_t n, bool slow, bool reset_half,
                     const std::function<void(std::size_t)>& progress);
const char* body_result_text(BodyResult r);

// One connection of each socket service; they return when the connection is done.
void rtsp_session(DeviceSim::Impl& dev, Conn& conn);
void update_session(DeviceSim::Impl& dev, Conn& conn);
void upgrade_session(DeviceSim::Impl& dev, Conn& conn);

// The web server with CGI (cpp-httplib), with its own threads.
class WebServer {
 public:
  explicit WebServer(DeviceSim::Impl& dev);
  ~WebServer();
  bool start(const std::string& addr, int port, std::string* error);
  std::uint16_t port() const;
  void stop();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace devsim
