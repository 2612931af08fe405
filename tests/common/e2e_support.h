// What the end-to-end tests of the update library share: a host that records every
// notification, simulated devices on loopback, a firmware file and the update log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <brevant.h>
#include <devsim/device_sim.h>

#include "tests/common/scoped_env.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "Pw-Secret-77";

struct Seen {
  UpdateJob* job;
  bool has_record;
  std::string text;
  std::string ip;
  int32_t port, value1, value2;
};

// The host: records every notification and wakes whoever waits for the end of a job.
class Host {
 public:
  static Host& get() {
    static Host host;
    return host;
  }
  static int32_t callback(UpdateJob* job, UpdateNotify* notify) {
    Host& h = get();
    std::lock_guard lock(h.mutex_);
    h.seen_.push_back(notify ? Seen{job, true, std::string(notify->text, strnlen(notify->text, sizeof notify->text)),
                                    notify->ip, notify->port, notify->value1, notify->value2}
                             : Seen{job, false, {}, {}, 0, 0, 0});
    h.changed_.notify_all();
    return 0;
  }
  std::vector<Seen> of(UpdateJob* job) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_)
      if (s.job == job) out.push_back(s);
    return out;
  }
  std::vector<Seen> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits for the end of `job` among the notifications from the `from`-th on (a job may get the
  // address of one freed before: count() before its start skips the older one's).
  bool wait_end(UpdateJob* job, std::chrono::milliseconds bound = 30s, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (seen_[i].job == job && !seen_[i].has_record) return true;
      return false;
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

inline devsim::DeviceSimConfig device_config(int type, const std::string& address = "127.0.0.1") {
  devsim::DeviceSimConfig cfg;
  cfg.type = type;
  cfg.bind = address;
  cfg.rtsp_port = -1;
  cfg.http_port = 0;
  cfg.update_port = type == 2 ? 0 : -1;
  cfg.upgrade_port = type == 1 ? 0 : -1;
  cfg.accounts = {{kUser, kPassword}};
  cfg.limits.io_timeout_ms = 3000;
  return cfg;
}

inline std::unique_ptr<devsim::DeviceSim> start_device(const devsim::DeviceSimConfig& cfg) {
  auto sim = std::make_unique<devsim::DeviceSim>(cfg);
  std::string error;
  if (!sim->start(&error)) {
    ADD_FAILURE() << "device on " << cfg.bind << ": " << error;
    return nullptr;
  }
  return sim;
}

inline std::string url_of(const devsim::DeviceSim& sim) {
  return "http://" + sim.address() + ":" + std::to_string(sim.port(devsim::Service::Http)) + "/";
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Initialises the library with the recording host, a firmware file and an update log in a
// folder of its own; undoes it all at the end.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "update.log";
    firmware_ = dir_ / "firmware.bin";
    std::string bytes(40000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(firmware_, std::ios::binary) << bytes;
    firmware_bytes_ = bytes;
    Host::get().clear();
    IPU1_InitLog(3, log_.c_str());
    ASSERT_EQ(IPU1_UpdateInit(), 1);
    IPU1_RegistUpdateCallback(&Host::callback);
  }
  void TearDown() override {
    IPU1_UpdateCleanup();
    IPU1_InitLog(0, nullptr);
    fs::remove_all(dir_);
  }

  // Type-1 devices: the upgrade library talks to the device's upgrade port (until the test ends).
  void use_upgrade_port(const devsim::DeviceSim& sim) {
    upgrade_port_setting_.set(std::to_string(sim.port(devsim::Service::Upgrade)));
  }

  // Starts `count` devices, device i on address_of(i): the first `type2` of them type 2, the
  // rest type 1. The upgrade library reaches every device on one port, so all type-1 devices
  // listen on the same upgrade port (each on its own address), which becomes the library's port.
  // `adjust` may change each configuration before its device starts. Stops at the first device
  // that does not start (reported as a test failure): the result is then shorter than `count`.
  std::vector<std::unique_ptr<devsim::DeviceSim>> start_mixed_devices(
      int count, int type2, const std::function<std::string(int)>& address_of,
      const std::function<void(devsim::DeviceSimConfig&)>& adjust = {}) {
    std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
    int upgrade_port = 0;
    for (int i = 0; i < count; ++i) {
      const int type = i < type2 ? 2 : 1;
      devsim::DeviceSimConfig cfg = device_config(type, address_of(i));
      if (adjust) adjust(cfg);
      if (type == 1) cfg.upgrade_port = upgrade_port;
      auto sim = start_device(cfg);
      if (!sim) break;
      if (type == 1 && upgrade_port == 0) {
        upgrade_port = sim->port(devsim::Service::Upgrade);
        use_upgrade_port(*sim);
      }
      sims.push_back(std::move(sim));
    }
    return sims;
  }

  fs::path dir_, log_, firmware_;
  std::string firmware_bytes_;
  ScopedEnv upgrade_port_setting_{"IPMESTRAL_PORT"};  // put back after TearDown()
};

}  // namespace e2e
