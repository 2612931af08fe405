// What the end-to-end tests of the update library share: a host that records every
// notification, simulated devices on loopback, a firmware file and the update log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <brevant.h>
#include <devsim/device_sim.h>

#include "tests/common/notification_host.h"
#include "tests/common/scoped_env.h"
#include "tests/common/sim_devices.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    dir_ = fs::current_path() / ("run_" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "update.log";
    firmware_ = dir_ / "firmware.bin";
    std::string bytes(40000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(firmware_, std::ios::binary) << bytes;
    firmware_bytes_ = bytes;
    Host::get().clear();
    IPU1_InitLog(3, log_.string().c_str());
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
