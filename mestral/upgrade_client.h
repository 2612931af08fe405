// The client side of the upgrade port: one upgrade per connection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace mestral {

struct UpgradeSettings {
  std::uint16_t port = 4004;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds io_timeout{30000};

  static UpgradeSettings from_environment();
};

struct UpgradeRequest {
  std::string address;  // dotted IPv4
  std::string file;
  std::array<std::uint8_t, 16> digest{};
  int mode = 176;
};

// Called with (percent, bytes received) for each progress record of the device.
using ProgressSink = std::function<void(int percent, int bytes)>;

// Runs one upgrade and returns the device's result or the client's own failure code.
int run_upgrade(const UpgradeRequest& request, const UpgradeSettings& settings, const ProgressSink& progress);

}  // namespace mestral
