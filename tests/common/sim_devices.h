// Simulated devices for the tests of the update library and of the programs on top of it: one
// device of either type on a loopback address with one account, started or reported as a test
// failure, the web address a host gives for it, and the one upgrade port of a site's type-1 devices.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <devsim/device_sim.h>
#include "tests/common/scoped_env.h"

namespace e2e {

inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "Pw-Secret-77";

// A device of `type` on `address` with its web server and its update road (the update port for
// type 2, the upgrade port for type 1) on ports of the system's choice, no RTSP, one account
// (`user`, kPassword), and `io_timeout_ms` as its own bound on a silent client.
inline devsim::DeviceSimConfig device_config(int type, const std::string& address = "127.0.0.1",
                                             const std::string& user = kUser, int io_timeout_ms = 3000) {
  devsim::DeviceSimConfig cfg;
  cfg.type = type;
  cfg.bind = address;
  cfg.rtsp_port = -1;
  cfg.http_port = 0;
  cfg.update_port = type == 2 ? 0 : -1;
  cfg.upgrade_port = type == 1 ? 0 : -1;
  cfg.accounts = {{user, kPassword}};
  cfg.limits.io_timeout_ms = io_timeout_ms;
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

// The update library reaches every type-1 device of a site on one upgrade port (IPMESTRAL_PORT):
// the type-1 devices a test starts through this listen on the port the first of them got, and
// the variable names it while this object lives.
class SiteUpgradePort {
 public:
  std::unique_ptr<devsim::DeviceSim> start(devsim::DeviceSimConfig cfg) {
    if (cfg.type == 1) cfg.upgrade_port = port_;
    auto sim = start_device(cfg);
    if (sim && cfg.type == 1 && port_ == 0) {
      port_ = sim->port(devsim::Service::Upgrade);
      env_.set(std::to_string(port_));
    }
    return sim;
  }

 private:
  int port_ = 0;
  ScopedEnv env_{"IPMESTRAL_PORT"};
};

}  // namespace e2e
