// The upgrade library (libipmestral.so, called directly) against every fault of the device's
// upgrade port: UpGradeEx returns the right result within its time-outs, the progress it
// reported is sound, and nothing is left behind.
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <ipmestral.h>
#include "crypto/crypto.h"
#include "tests/common/scoped_env.h"
#include "tests/common/upgrade_digest.h"
#include "tests/e2e/fault_support.h"

namespace {

using namespace faults;

// Guards g_progress, which Progress fills while an upgrade runs and the test clears before and
// reads after.
std::mutex g_lock;
std::vector<std::pair<int, int>> g_progress;

// The callback gets no pointer to the test, so the reports are collected in a global list.
int Progress(const char*, int percent, int bytes) {
  std::lock_guard g(g_lock);
  g_progress.emplace_back(percent, bytes);
  return 0;
}

// At the slow reader's rate this size would take about 6 s, over the test's 5 s limit; kSlowFile
// takes about 1.3 s.
constexpr std::size_t kFileSize = 300 * 1000;
// The slow reader takes about 50 kB a second through its 4 KiB receive buffer.
constexpr std::size_t kSlowFile = 64 * 1024;
// Used by the reset case alone: a file that fits in the buffers could be sent whole before the
// reset.
constexpr std::size_t kLargeFile = 16u * 1024 * 1024;  // more than loopback's socket buffers hold

struct UpgradeCase {
  std::string label;
  FaultSpec fault;
  std::size_t file_size;
  // Either the library's own error or the device's result passed through unchanged: a device set
  // to "-36" makes UpGradeEx return -36.
  int result;
  // Separate from stored, because in "device_failure" the whole file arrives and is still not
  // kept.
  bool complete;  // the device reported the whole file (progress 100)
  bool stored;    // the device kept the firmware
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.label; }

const UpgradeCase kCases[] = {
    {"no_fault", {}, kFileSize, 1, true, true},
    {"refused_login", {devsim::fault::kUpgradeRefuseLogin, ""}, kFileSize, -147, false, false},
    {"never_answers", {devsim::fault::kUpgradeNoAnswer, ""}, kFileSize, IPMESTRAL_ERR_NO_ANSWER, false, false},
    {"reset_mid_upload",
     {devsim::fault::kUpgradeResetMidUpload, ""},
     kLargeFile,
     IPMESTRAL_ERR_CONNECTION_CUT,
     false,
     false},
    // The first record is cut off by the close: the device never accepted the upgrade.
    {"close_mid_packet", {devsim::fault::kUpgradeCloseMidPacket, ""}, kFileSize, IPMESTRAL_ERR_NO_ANSWER, false, false},
    {"slow_reader", {devsim::fault::kUpgradeSlowRead, ""}, kSlowFile, 1, true, true},
    {"device_skip", {devsim::fault::kUpgradeResult, "2"}, kFileSize, 2, true, true},
    {"device_failure", {devsim::fault::kUpgradeResult, "-36"}, kFileSize, -36, true, false},
};

class UpgradeFaults : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeFaults, UpgradeEndsRightAndLeavesNothing) {
  const UpgradeCase& c = GetParam();
  const std::string file = "fw-" + case_name(c.label) + ".bin";
  {
    std::string bytes(c.file_size, '\0');
    // Gives 7, 138, 13 and so on; the pattern repeats only every 256 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    // The stream is a temporary, so the file is closed and complete when this statement ends.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  {
    std::lock_guard g(g_lock);
    g_progress.clear();
  }
  // Counts before the device starts. The inner block destroys the device and restores the
  // environment before expect_back compares.
  LeakGuard guard;
  {
    devsim::DeviceSimConfig cfg;
    cfg.type = 1;
    cfg.rtsp_port = cfg.http_port = cfg.update_port = -1;
    cfg.upgrade_port = 0;
    small_pacing(cfg);
    c.fault.apply(cfg);
    devsim::DeviceSim dev(cfg);
    std::string error;
    ASSERT_TRUE(dev.start(&error)) << error;
    // Set only now, because the port is known once the device has started.
    const ScopedEnv port("IPMESTRAL_PORT", std::to_string(dev.port(devsim::Service::Upgrade)));
    // Shorter than the device's own 1500 ms, and short enough for a silent device to fit in the 5
    // s limit.
    const ScopedEnv io_timeout("IPMESTRAL_IO_TIMEOUT_MS", "1000");
    const ScopedEnv connect_timeout("IPMESTRAL_CONNECT_TIMEOUT_MS", "1000");
    SetUpgradeCallback(&Progress);

    // One buffer holds two strings, at bytes 0 and 100; the initializer zeroes the rest, so each
    // ends properly.
    char credentials[200] = "admin";
    std::snprintf(credentials + 100, 100, "%s", "admin");
    const auto started = std::chrono::steady_clock::now();
    // The digest is a temporary, and its data stays valid until the call has returned.
    const int result =
        UpGradeEx("127.0.0.1", credentials, testcommon::upgrade_credential_digest("admin", "admin", cfg.mac).data(),
                  file.c_str(), IPMESTRAL_MODE_NORMAL);
    EXPECT_EQ(result, c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    SetUpgradeCallback(nullptr);
    {
      std::lock_guard g(g_lock);
      // With no report at all, last stays -1, which counts as incomplete. Equal percentages in a
      // row are allowed; only a drop fails.
      int last = -1;
      for (const auto& [percent, bytes] : g_progress) {
        EXPECT_GE(percent, last) << "progress went back";
        EXPECT_LE(percent, 100);
        EXPECT_LE(static_cast<std::size_t>(bytes), c.file_size);
        last = percent;
      }
      EXPECT_EQ(last == 100, c.complete) << "last progress " << last;
    }
    EXPECT_EQ(dev.firmware().size(), c.stored ? 1u : 0u);
    dev.stop();
  }
  guard.expect_back();
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(UpgradePort, UpgradeFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param.label); });

}  // namespace

// The "no_fault" row adds an empty name.
std::vector<std::string> faults::upgrade_faults() {
  std::vector<std::string> names;
  for (const UpgradeCase& c : kCases) names.push_back(c.fault.name());
  return names;
}
