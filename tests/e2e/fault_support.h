// What the fault matrix shares: counting the process's descriptors and threads around a case,
// the small pacing every simulated device gets, and the list of faults each client meets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <devsim/device_sim.h>
#include "tests/common/leak_guard.h"

namespace faults {

using namespace std::chrono_literals;

using counts::LeakGuard;

// Every simulated device of the matrix gets short pacing and time-outs, so that a case that
// waits for the device never waits long.
inline void small_pacing(devsim::DeviceSimConfig& cfg) {
  cfg.limits.io_timeout_ms = 1500;
  cfg.limits.fault_pause_ms = 5;
  cfg.limits.slow_read_pause_ms = 1;
}

// One cell of the matrix: a fault (with its value) against one client, or none.
struct FaultSpec {
  std::optional<devsim::Fault> fault;
  std::string value;

  // Switches the fault on in a device's configuration (nothing when there is none).
  void apply(devsim::DeviceSimConfig& cfg) const {
    if (fault) cfg.faults[*fault] = value;
  }
  // The fault's name, "" when there is none.
  std::string name() const { return fault ? std::string(fault->name) : std::string(); }
};

inline std::string case_name(const std::string& label) {
  std::string out;
  for (char c : label) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// The faults each client's table covers, for the check that the matrix misses none.
std::vector<std::string> channel_faults();
std::vector<std::string> upload_faults();
std::vector<std::string> update_type2_faults();
std::vector<std::string> update_type1_faults();
std::vector<std::string> upgrade_faults();

}  // namespace faults
