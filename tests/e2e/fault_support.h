// What the fault matrix shares: counting the process's descriptors and threads around a case,
// the small pacing every simulated device gets, and the list of faults each client meets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "../common/process_counts.h"
#include "devsim/device_sim.h"

namespace faults {

using namespace std::chrono_literals;

// Counts the process before a case and checks afterwards that every descriptor and thread the
// case made is gone. Worker threads end asynchronously after the call that released them has
// returned (the kernel entry of a joined thread can linger for a moment), so the check polls
// the counts until they are back or the bound has passed. Threads are compared as "no more than
// before": the thread joined to settle the runtime may still have been listed when the count
// was taken, and be gone by the end (counts::threads_settle_to compares the same way).
class LeakGuard {
 public:
  LeakGuard() {
    counts::settle_runtime();
    before_ = counts::Snapshot{};
  }

  void expect_back(std::chrono::milliseconds bound = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    counts::Snapshot after;
    while ((after.descriptors != before_.descriptors || after.threads > before_.threads) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);  // polling a count, not waiting for an event
      after = counts::Snapshot{};
    }
    EXPECT_EQ(after.descriptors, before_.descriptors) << "descriptors left open";
    EXPECT_LE(after.threads, before_.threads) << "threads left running: " << counts::thread_names();
  }

 private:
  counts::Snapshot before_;
};

// Every simulated device of the matrix gets short pacing and time-outs, so that a case that
// waits for the device never waits long.
inline void small_pacing(devsim::DeviceSimConfig& cfg) {
  cfg.limits.io_timeout_ms = 1500;
  cfg.limits.fault_pause_ms = 5;
  cfg.limits.slow_read_pause_ms = 1;
}

// One cell of the matrix: a fault (with its value) against one client.
struct FaultSpec {
  std::string name;
  std::string value;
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
