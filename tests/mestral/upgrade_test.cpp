// The upgrade library against a simulated type-1 device on loopback.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include <ipmestral.h>
#include "crypto/crypto.h"
#include "tests/common/scoped_env.h"
#include "tests/common/upgrade_digest.h"

namespace {

using namespace std::chrono_literals;

// The callback signature carries no user pointer, so what it records goes into globals. This mutex
// guards both the progress list and the address.
std::mutex g_mutex;
std::vector<std::pair<int, int>> g_progress;
std::string g_address;

int record_progress(const char* address, int progress, int extra) {
  std::lock_guard lock(g_mutex);
  g_address = address;
  g_progress.emplace_back(progress, extra);
  return 0;
}

class Upgrade : public ::testing::Test {
 protected:
  // Starts a device that offers just the upgrade service. Its port is requested as 0 and the bound
  // one is read back after the start, then passed on through IPMESTRAL_PORT because UpGradeEx
  // takes no port argument. So this has to run before upgrade().
  void start(int firmware_version = 620, std::map<devsim::Fault, std::string> faults = {}) {
    devsim::DeviceSimConfig cfg;
    cfg.type = 1;
    cfg.rtsp_port = cfg.http_port = cfg.update_port = -1;
    cfg.upgrade_port = 0;
    cfg.firmware_version = firmware_version;
    cfg.faults = std::move(faults);
    cfg.limits.io_timeout_ms = 2000;
    sim_ = std::make_unique<devsim::DeviceSim>(cfg);
    std::string error;
    ASSERT_TRUE(sim_->start(&error)) << error;
    port_setting_.set(std::to_string(sim_->port(devsim::Service::Upgrade)));
  }

  std::string make_file(std::size_t size) {
    file_ = std::filesystem::temp_directory_path() / ("dt_mestral_" + std::to_string(std::random_device{}()) + ".bin");
    std::ofstream out(file_, std::ios::binary);
    std::string bytes(size, '\0');
    // The pattern runs 7, 138, 13 and so on. As 131 is odd, each run of 256 bytes holds every
    // value once, so a lost or shifted piece shows up in a comparison unless the shift is a
    // multiple of 256.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    out << bytes;
    return bytes;
  }

  int upgrade(const std::array<unsigned char, 16>& digest, int mode = IPMESTRAL_MODE_NORMAL) {
    char credentials[200] = {};
    return UpGradeEx("127.0.0.1", credentials, digest.data(), file_.string().c_str(), mode);
  }

  void SetUp() override {
    SetUpgradeCallback(record_progress);
    std::lock_guard lock(g_mutex);
    g_progress.clear();
  }

  void TearDown() override {
    SetUpgradeCallback(nullptr);
    if (sim_) sim_->stop();
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  ScopedEnv port_setting_{"IPMESTRAL_PORT"};
  ScopedEnv io_timeout_setting_{"IPMESTRAL_IO_TIMEOUT_MS"};
  std::unique_ptr<devsim::DeviceSim> sim_;
  std::filesystem::path file_;
  // Goes into the credential digest. start() configures no MAC, so this has to agree with the one
  // the simulated device uses by itself.
  const std::string mac_ = "00:1C:63:5A:0E:21";
};

TEST_F(Upgrade, SendsTheFileWithModeAndDigestAndReportsProgress) {
  start();
  const std::string bytes = make_file(300 * 1024);
  EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_), IPMESTRAL_MODE_OPTION), 1);
  const auto stored = sim_->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, bytes);
  EXPECT_EQ(stored[0].mode, 177);
  // Taken only after upgrade() has returned, because record_progress locks the same non-recursive
  // mutex.
  std::lock_guard lock(g_mutex);
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_address, "127.0.0.1");
  EXPECT_EQ(g_progress.back(), std::make_pair(100, static_cast<int>(bytes.size())));
  // Equal neighbours are allowed, so several reports may carry the same percentage; only a step
  // backwards fails.
  for (std::size_t i = 1; i < g_progress.size(); ++i) EXPECT_LE(g_progress[i - 1].first, g_progress[i].first);
}

// The limit is tested on both sides: at 620 a digest that doesn't match gives -147, while at 619
// and 600 the upload ends with 1 despite it. Each case gets its own device, stopped before the
// next start() replaces it.
TEST_F(Upgrade, CredentialsAreCheckedFromVersion620On) {
  const std::array<unsigned char, 16> zero{};
  struct Case {
    int version;
    std::array<unsigned char, 16> digest;
    int expected;
  } cases[] = {
      {620, zero, -147},
      {620, testcommon::upgrade_credential_digest("admin", "wrong", mac_), -147},
      {619, zero, 1},
      {600, testcommon::upgrade_credential_digest("admin", "wrong", mac_), 1},
  };
  for (const Case& c : cases) {
    start(c.version);
    make_file(1000);
    EXPECT_EQ(upgrade(c.digest), c.expected) << "firmware " << c.version;
    sim_->stop();
  }
}

TEST_F(Upgrade, TheDevicesResultIsReturned) {
  // The digest is the accepted one, so the run gets past the credential check and the injected
  // result, say -31, is what comes back.
  for (int result : {2, -31, -33, -36}) {
    start(620, {{devsim::fault::kUpgradeResult, std::to_string(result)}});
    make_file(1000);
    EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_)), result);
    sim_->stop();
  }
}

TEST_F(Upgrade, ClientSideFailures) {
  start();
  // The device is running here, so the missing file is the only reason for the failure.
  file_ = "/nonexistent/firmware.bin";
  EXPECT_EQ(upgrade({}), IPMESTRAL_ERR_FILE_NOT_FOUND);
  make_file(1000);
  const auto port = sim_->port(devsim::Service::Upgrade);
  sim_->stop();  // nothing listens on the port now
  port_setting_.set(std::to_string(port));
  EXPECT_EQ(upgrade({}), IPMESTRAL_ERR_NOT_REACHABLE);
  // The file exists, so it is the unusable address that decides the result: the same code as for a
  // port without a listener.
  EXPECT_EQ(UpGradeEx("not an address", nullptr, nullptr, file_.string().c_str(), 176), IPMESTRAL_ERR_NOT_REACHABLE);
}

TEST_F(Upgrade, ADeviceThatNeverAnswersEndsWithNoAnswer) {
  start(620, {{devsim::fault::kUpgradeNoAnswer, ""}});
  make_file(1000);
  // The library's own limit is set well below the device's 2000 ms, which keeps the wait for the
  // missing answer short.
  io_timeout_setting_.set("300");
  EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_)), IPMESTRAL_ERR_NO_ANSWER);
}

TEST_F(Upgrade, ACutConnectionIsReported) {
  start(620, {{devsim::fault::kUpgradeResetMidUpload, ""}});
  // 8 MiB keeps the transfer going long enough for the reset to fall inside it; a small file could
  // already sit complete in the socket buffers.
  make_file(8 * 1024 * 1024);
  EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_)), IPMESTRAL_ERR_CONNECTION_CUT);
  EXPECT_TRUE(sim_->firmware().empty());
}

TEST_F(Upgrade, ACloseInTheFirstRecordIsNoAnswer) {
  start(620, {{devsim::fault::kUpgradeCloseMidPacket, ""}});
  make_file(1000);
  EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_)), IPMESTRAL_ERR_NO_ANSWER);
}

TEST_F(Upgrade, ASlowReaderStillGetsTheWholeFile) {
  start(620, {{devsim::fault::kUpgradeSlowRead, ""}});
  const std::string bytes = make_file(256 * 1024);
  EXPECT_EQ(upgrade(testcommon::upgrade_credential_digest("admin", "admin", mac_)), 1);
  ASSERT_EQ(sim_->firmware().size(), 1u);
  EXPECT_EQ(sim_->firmware()[0].bytes, bytes);
}

}  // namespace
