// The device as a whole: configuration, faults, journal, and the start, stop and reboot of its
// services.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/sim_internal.h"

namespace devsim {

namespace {

using nlohmann::json;

void read_account(const json& j, Account& a) {
  for (auto& [k, v] : j.items()) {
    if (k == "user") a.user = v.get<std::string>();
    else if (k == "password") a.password = v.get<std::string>();
    else throw std::runtime_error("unknown account key: " + k);
  }
}

template <typename T>
void read_limit(const json& j, const char* key, T& out) {
  if (j.contains(key)) out = j.at(key).get<T>();
}

}  // namespace

bool parse_config_json(std::string_view text, DeviceSimConfig& cfg, std::string* error) {
  try {
    json j = json::parse(text);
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
        std::string err;
        if (v.is_array()) {
          for (auto& f : v)
            if (!add_fault(c, f.get<std::string>(), &err)) throw std::runtime_error(err);
        } else {
          for (auto& [fk, fv] : v.items()) {
            std::string spec = fk;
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
          static const char* names[] = {"max_rtsp_request",      "max_update_packet",     "max_upgrade_bytes",
                                        "io_timeout_ms",         "rtsp_idle_timeout_ms",  "max_connections",
                                        "upgrade_progress_step", "update_progress_steps", "fault_pause_ms",
                                        "fault_piece_bytes",     "slow_read_bytes",       "slow_read_pause_ms",
                                        "flood_packets"};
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
    if (c.type != 1 && c.type != 2) throw std::runtime_error("type must be 1 or 2");
    if (c.key.size() < 16) throw std::runtime_error("key must have at least 16 characters");
    if (c.web_digest.empty()) throw std::runtime_error("web_digest must name at least one algorithm");
    const auto& known = web_digest_algorithms();
    for (const std::string& a : c.web_digest)
      if (std::find(known.begin(), known.end(), a) == known.end())
        throw std::runtime_error("unknown web_digest algorithm: " + a);
    cfg = std::move(c);
    return true;
  } catch (const std::exception& e) {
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
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.size() > 1024 * 1024) {
    if (error) *error = path + " is too large for a configuration";
    return false;
  }
  std::string err;
  if (!parse_config_json(text, cfg, &err)) {
    if (error) *error = path + ": " + err;
    return false;
  }
  return true;
}

std::string random_hex(std::size_t bytes) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string out;
  std::lock_guard<std::mutex> lock(m);
  for (std::size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(rng() & 0xff);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

DeviceSim::Impl::Impl(DeviceSimConfig c) : cfg(std::move(c)) {
  faults = cfg.faults;
  state.ddns = cfg.ddns;
  state.firmware_version = cfg.firmware_version;
  firmware_text = cfg.version_text();
  current_rtsp_port = cfg.rtsp_port;
  current_http_port = cfg.http_port;
}

DeviceSim::Impl::~Impl() = default;

void DeviceSim::Impl::bump() {
  ++change;
  cv.notify_all();
}

void DeviceSim::Impl::record(Service s, std::uint64_t conn, std::string bytes, std::string note) {
  std::lock_guard<std::mutex> lock(mu);
  journal.push_back(JournalEntry{s, conn, std::move(bytes), std::move(note)});
  bump();
}

std::optional<std::string> DeviceSim::Impl::fault(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = faults.find(name);
  if (it == faults.end()) return std::nullopt;
  return it->second;
}

int DeviceSim::Impl::fault_int(const std::string& name, int fallback) const {
  auto v = fault(name);
  if (!v || v->empty()) return fallback;
  try {
    return std::stoi(*v);
  } catch (...) {
    return fallback;
  }
}

void DeviceSim::Impl::store_firmware(Service s, std::string bytes, int mode) {
  StoredFirmware fw{s, std::move(bytes), "", mode};
  if (!cfg.storage_dir.empty()) {
    // Numbered per service; the file is written outside the lock.
    std::size_t n;
    {
      std::lock_guard<std::mutex> lock(mu);
      n = ++stored_count[static_cast<int>(s)];
    }
    std::string path = cfg.storage_dir + "/" + service_name(s) + "-" + std::to_string(n) + ".bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(fw.bytes.data(), static_cast<std::streamsize>(fw.bytes.size()));
    out.close();
    if (out) fw.path = path;
  }
  std::lock_guard<std::mutex> lock(mu);
  firmware.push_back(std::move(fw));
  bump();
}

DdnsState DeviceSim::Impl::ddns() const {
  std::lock_guard<std::mutex> lock(mu);
  return state.ddns;
}

std::string DeviceSim::Impl::version_text() const {
  std::lock_guard<std::mutex> lock(mu);
  return firmware_text;
}

int DeviceSim::Impl::firmware_version() const {
  std::lock_guard<std::mutex> lock(mu);
  return state.firmware_version;
}

void DeviceSim::Impl::update_succeeded() {
  const int next = cfg.firmware_version_after_update;
  if (next <= 0) return;
  {
    // A failed flash looks like a good one from outside: the device reboots all the same.
    std::lock_guard<std::mutex> lock(mu);
    version_after_reboot = faults.count("flash-keeps-old-version") ? 0 : next;
  }
  request_reboot(cfg.reboot_after_update_ms);
}

void DeviceSim::Impl::request_reboot(int after_ms) {
  {
    std::lock_guard<std::mutex> lock(control_mu);
    reboot_requested = true;
    reboot_after_ms = after_ms;
  }
  control_cv.notify_all();
}

bool DeviceSim::Impl::start_services(std::string* error) {
  const std::string& addr = cfg.bind;
  int rtsp_port, http_port;
  {
    std::lock_guard<std::mutex> lock(mu);
    rtsp_port = current_rtsp_port;
    http_port = current_http_port;
  }
  const int max = cfg.limits.max_connections;
  auto* ids = &next_conn;
  for (auto [svc, s] : {std::pair{Service::Rtsp, &rtsp}, {Service::Update, &update}, {Service::Upgrade, &upgrade}}) {
    Service which = svc;
    s->on_refused([this, which](std::uint64_t id) { record(which, id, "", "refused: too many connections"); });
  }
  bool ok = true;
  if (ok && cfg.update_port >= 0) {
    ok = update.start(
        addr, cfg.update_port, [this](Conn& c) { update_session(*this, c); }, max, ids, error);
    if (ok) ports[static_cast<int>(Service::Update)] = update.port();
  }
  if (ok && cfg.upgrade_port >= 0) {
    ok = upgrade.start(
        addr, cfg.upgrade_port, [this](Conn& c) { upgrade_session(*this, c); }, max, ids, error);
    if (ok) ports[static_cast<int>(Service::Upgrade)] = upgrade.port();
  }
  if (ok && http_port >= 0) {
    web = std::make_unique<WebServer>(*this);
    ok = web->start(addr, http_port, error);
    if (ok) ports[static_cast<int>(Service::Http)] = web->port();
  }
  if (ok && rtsp_port >= 0) {
    ok = rtsp.start(
        addr, rtsp_port, [this](Conn& c) { rtsp_session(*this, c); }, max, ids, error);
    if (ok) ports[static_cast<int>(Service::Rtsp)] = rtsp.port();
  }
  if (!ok) {
    stop_services();
    return false;
  }
  std::lock_guard<std::mutex> lock(mu);
  // Ports picked at random stay the same across reboots unless they are changed.
  if (rtsp_port == 0) current_rtsp_port = ports[static_cast<int>(Service::Rtsp)];
  if (http_port == 0) current_http_port = ports[static_cast<int>(Service::Http)];
  state.rtsp_port_setting = current_rtsp_port;
  state.http_port_setting = current_http_port;
  ++state.boots;
  state.rebooting = false;
  bump();
  return true;
}

void DeviceSim::Impl::stop_services() {
  for (auto& p : ports) p = 0;
  rtsp.stop();
  if (web) {
    web->stop();
    web.reset();
  }
  update.stop();
  upgrade.stop();
}

void DeviceSim::Impl::control_loop() {
  std::unique_lock<std::mutex> lock(control_mu);
  for (;;) {
    control_cv.wait(lock, [&] { return stopping || reboot_requested; });
    if (stopping) return;
    // Still up, serving as before, until the reboot begins; stop() cuts the wait short.
    if (reboot_after_ms > 0) {
      const auto delay = std::chrono::milliseconds(std::exchange(reboot_after_ms, 0));
      control_cv.wait_for(lock, delay, [&] { return stopping; });
      if (stopping) return;
    }
    reboot_requested = false;
    lock.unlock();
    {
      std::lock_guard<std::mutex> s(services_mu);
      stop_services();
      std::lock_guard<std::mutex> m(mu);
      state.rebooting = true;  // down: every service is stopped
      bump();
    }
    lock.lock();
    // The device is down for the reboot delay; stop() cuts it short.
    control_cv.wait_for(lock, std::chrono::milliseconds(cfg.reboot_delay_ms), [&] { return stopping; });
    if (stopping) return;
    reboot_requested = false;
    lock.unlock();
    {
      std::lock_guard<std::mutex> s(services_mu);
      {
        std::lock_guard<std::mutex> m(mu);
        current_rtsp_port = state.rtsp_port_setting;
        current_http_port = state.http_port_setting;
        // The new firmware runs from this boot on.
        if (version_after_reboot > 0) {
          state.firmware_version = version_after_reboot;
          firmware_text = "V3.50.0-" + std::to_string(version_after_reboot);
          version_after_reboot = 0;
        }
      }
      std::string err;
      if (!start_services(&err)) {
        std::lock_guard<std::mutex> m(mu);
        state.rebooting = false;
        journal.push_back(JournalEntry{Service::Rtsp, 0, "", "reboot failed: " + err});
        bump();
      }
    }
    lock.lock();
  }
}

// ---------------------------------------------------------------------------------------------

DeviceSim::DeviceSim(DeviceSimConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}

DeviceSim::~DeviceSim() { stop(); }

bool DeviceSim::start(std::string* error) {
  Impl& d = *impl_;
  if (d.cfg.type != 1 && d.cfg.type != 2) {
    if (error) *error = "device type must be 1 or 2";
    return false;
  }
  if (d.cfg.key.size() < 16) {
    if (error) *error = "the key needs at least 16 characters";
    return false;
  }
  if (!d.cfg.storage_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(d.cfg.storage_dir, ec);
    if (ec) {
      if (error) *error = "cannot create the storage folder " + d.cfg.storage_dir + ": " + ec.message();
      return false;
    }
  }
  std::lock_guard<std::mutex> s(d.services_mu);
  if (d.started) {
    if (error) *error = "already started";
    return false;
  }
  if (!d.start_services(error)) return false;
  d.started = true;
  {
    std::lock_guard<std::mutex> lock(d.control_mu);
    d.stopping = false;
  }
  d.control = std::thread([&d] { d.control_loop(); });
  return true;
}

void DeviceSim::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.control_mu);
    d.stopping = true;
  }
  d.control_cv.notify_all();
  if (d.control.joinable()) d.control.join();
  std::lock_guard<std::mutex> s(d.services_mu);
  d.stop_services();
  d.started = false;
}

const std::string& DeviceSim::address() const { return impl_->cfg.bind; }
int DeviceSim::type() const { return impl_->cfg.type; }

std::uint16_t DeviceSim::port(Service s) const {
  return static_cast<std::uint16_t>(impl_->ports[static_cast<int>(s)].load());
}

std::vector<JournalEntry> DeviceSim::journal() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->journal;
}

std::vector<JournalEntry> DeviceSim::journal(Service s) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<JournalEntry> out;
  for (const auto& e : impl_->journal)
    if (e.service == s) out.push_back(e);
  return out;
}

void DeviceSim::clear_journal() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->journal.clear();
  impl_->bump();
}

std::vector<StoredFirmware> DeviceSim::firmware() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->firmware;
}

DeviceState DeviceSim::state() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->state;
}

void DeviceSim::set_fault(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults[name] = value;
  impl_->bump();
}

void DeviceSim::clear_fault(const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.erase(name);
  impl_->bump();
}

std::optional<std::string> DeviceSim::fault(const std::string& name) const { return impl_->fault(name); }

bool DeviceSim::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(impl_->mu);
  for (;;) {
    std::uint64_t seen = impl_->change;
    lock.unlock();
    if (pred()) return true;
    lock.lock();
    if (!impl_->cv.wait_until(lock, deadline, [&] { return impl_->change != seen; })) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace devsim
