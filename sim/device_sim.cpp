// The device as a whole: configuration, faults, journal, and the start, stop and reboot of its
// services.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "sim/sim_internal.h"

namespace devsim {

// Gives two lowercase hex digits per byte, high half first: the byte 0xa7 becomes "a7", and 0
// bytes give an empty string. Callers on all threads share one generator, seeded once, so the lock
// covers the draws.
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

// Marks a change and wakes wait_for. The caller must hold mu: a waiter compares the counter under
// that lock, so an unlocked step could be missed.
void DeviceSim::Impl::bump() {
  ++change;
  cv.notify_all();
}

void DeviceSim::Impl::record(Service s, std::uint64_t conn, std::string bytes, std::string note) {
  std::lock_guard<std::mutex> lock(mu);
  journal.push_back(JournalEntry{s, conn, std::move(bytes), std::move(note)});
  bump();
}

std::optional<std::string> DeviceSim::Impl::fault(const Fault& f) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = faults.find(f);
  if (it == faults.end()) return std::nullopt;
  return it->second;
}

// The fallback stands in for a fault that is unset, empty, not a number or out of range. std::stoi
// stops at the first character that is no digit, so "12ms" gives 12.
int DeviceSim::Impl::fault_int(const Fault& f, int fallback) const {
  auto v = fault(f);
  if (!v || v->empty()) return fallback;
  try {
    return std::stoi(*v);
  } catch (...) {
    return fallback;
  }
}

// Keeps the image in memory and, when a storage folder is set, also in a file. The path is filled
// in only if the file was written and closed without error; otherwise the entry is kept with an
// empty path.
void DeviceSim::Impl::store_firmware(Service s, std::string bytes, int mode) {
  StoredFirmware fw{s, std::move(bytes), "", mode};
  if (!cfg.storage_dir.empty()) {
    // Numbered per service; the file is written outside the lock.
    std::size_t n;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Reserving the number under the lock gives two uploads running at the same time different
      // file names.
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

// With no follow-up version configured nothing happens, not even a reboot. Otherwise the new
// number waits in version_after_reboot until control_loop brings the services up again; 0 there
// means the old version stays.
void DeviceSim::Impl::update_succeeded() {
  const int next = cfg.firmware_version_after_update;
  if (next <= 0) return;
  {
    // A failed flash looks like a good one from outside: the device reboots all the same.
    std::lock_guard<std::mutex> lock(mu);
    version_after_reboot = faults.count(fault::kFlashKeepsOldVersion) ? 0 : next;
  }
  request_reboot(cfg.reboot_after_update_ms);
}

// Only leaves a request for control_loop, so a caller inside a service does not wait for that
// service to stop. A later request replaces the delay of one not yet taken up.
void DeviceSim::Impl::request_reboot(int after_ms) {
  {
    std::lock_guard<std::mutex> lock(control_mu);
    reboot_requested = true;
    reboot_after_ms = after_ms;
  }
  control_cv.notify_all();
}

// Starts the enabled services in turn; a negative port leaves one out and 0 lets the system pick.
// The first failure ends the sequence, and those already started are stopped again. Both callers
// hold services_mu, which keeps a start from overlapping a stop. mu is not held while the
// listeners start, because the refusal hook takes it through record.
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
  // The settings now equal the running ports; a later change to them waits for the next reboot,
  // when control_loop copies them back.
  state.rtsp_port_setting = current_rtsp_port;
  state.http_port_setting = current_http_port;
  ++state.boots;
  state.rebooting = false;
  bump();
  return true;
}

// Also called after a failed start, so some services may not be running. The ports are cleared
// first, so port() gives 0 before the listeners go down.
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

// Body of the control thread: waits for a request, serves on for the requested delay, stops the
// services, stays down for reboot_delay_ms and starts them with the new settings. control_mu is
// released before services_mu is taken, because start() takes them in the opposite order and the
// two threads could block each other.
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
    // Requests made during the delay are folded into this reboot; the second reset below does the
    // same for those made while the device is down.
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
        // The services stay down, but the device no longer counts as rebooting. The thread goes
        // on, so another request can try again.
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

// The control thread works on Impl, so it must be joined before Impl is destroyed.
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
    // Needed on each start, because an earlier stop() leaves it true and the new thread would
    // return at once.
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
  // The join comes before services_mu is taken: a reboot in progress needs that lock, and holding
  // it here would block both threads for good.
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

// Returns a copy made under the lock, so the caller can read it while sessions add entries.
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

void DeviceSim::set_fault(const Fault& f, const std::string& value) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults[f] = value;
  impl_->bump();
}

void DeviceSim::clear_fault(const Fault& f) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.erase(f);
  impl_->bump();
}

std::optional<std::string> DeviceSim::fault(const Fault& f) const { return impl_->fault(f); }

// pred runs without mu, because it may call journal() or state(), which lock it and would
// deadlock. The counter is read before pred, so a change made while pred runs ends the wait at
// once instead of being lost. The deadline is fixed at the start and changes do not extend it;
// when it passes, pred is tested a last time.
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
