// The type-2 road against simulated devices: the upload client sends the firmware to the
// device's update port and the device's replies reach the host.
#include "tests/common/e2e_support.h"

namespace {

using namespace e2e;
using devsim::DeviceSimConfig;
using devsim::Service;

using Type2 = Fixture;

TEST_F(Type2, RepliesThenEndOfJob) {
  auto sim = start_device(device_config(2));
  ASSERT_TRUE(sim);
  UpdateJob* job = nullptr;
  ASSERT_EQ(IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 0, 0),
            1);
  ASSERT_TRUE(Host::get().wait_end(job));
  EXPECT_EQ(job->device_type, 2);
  EXPECT_STREQ(job->ip, "127.0.0.1");
  // The port comes from the device's own settings, unlike the type-1 road, where the job reports
  // 4004.
  EXPECT_EQ(job->port, sim->port(Service::Update));
  EXPECT_STREQ(job->mac, "00:1C:63:5A:0E:21");
  const auto seen = Host::get().of(job);
  // One receipt, four progress steps, one result and the end of the job make seven. The exact
  // count also guards the fixed indexes below.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].text, "action=upload&status=recv&data=40000&comment=firmware received");
  EXPECT_EQ(seen[0].value1, 40000);
  // The device reports progress in quarters: i = 3 must give data=75&ui_prog=75, with value1 75
  // out of a value2 of 100.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(seen[i].text,
              "action=progress&status=do&data=" + std::to_string(25 * i) + "&ui_prog=" + std::to_string(25 * i));
    EXPECT_EQ(seen[i].value1, 25 * i);
    EXPECT_EQ(seen[i].value2, 100);
  }
  EXPECT_EQ(seen[5].text, "action=firm&status=ok&data=1&comment=update success");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(seen[i].ip, "127.0.0.1");
    EXPECT_EQ(seen[i].port, job->port);
  }
  EXPECT_FALSE(seen[6].has_record);
  const auto stored = sim->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, firmware_bytes_);
  IPU1_CleanupUpdateFile(job);
  // Seven again after the release: the cleanup must not send a second end of job.
  EXPECT_EQ(Host::get().all().size(), 7u);
}

TEST_F(Type2, ARefusedConnectionGives120AndEndsTheJobDuringTheWait) {
  // The device reports an update port that nothing listens on.
  DeviceSimConfig cfg = device_config(2);
  cfg.faults[devsim::fault::kHttpUpdatePort] = "1";
  auto sim = start_device(cfg);
  ASSERT_TRUE(sim);
  UpdateJob* job = nullptr;
  EXPECT_EQ(IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 0, 0),
            -120);
  ASSERT_NE(job, nullptr);
  // The end of the refused connection reached the host while the start call waited.
  const auto seen = Host::get().of(job);
  // The single notification is the end of the job; no result text comes, because the failure is
  // already told by the return value.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_record);
  const std::string log = read_file(log_);
  EXPECT_NE(log.find("[-2] tarnis_Connect: ip:127.0.0.1-1\r"), std::string::npos) << log;
  EXPECT_NE(log.find("[-120] IPU1_StartUpdateFile: result:Server.Update.enable=yes"), std::string::npos) << log;
  EXPECT_NE(log.find("[2] ge_StartUpdateFile: -120,-2"), std::string::npos) << log;
  IPU1_CleanupUpdateFile(job);
  // The end was delivered before the cleanup, so releasing the job must not repeat it.
  EXPECT_EQ(Host::get().all().size(), 1u);
}

TEST_F(Type2, AnUploadThatDoesNotStartGives9999WithoutThePassword) {
  auto sim = start_device(device_config(2));
  ASSERT_TRUE(sim);
  // The path is inside the test's own directory and is never created, so the upload fails on the
  // file and not on the connection.
  const std::string missing = (dir_ / "no-such-firmware.bin").string();
  UpdateJob* job = nullptr;
  // The caller sees -9999, while the log keeps the more exact -130 and the upload client's own -4.
  EXPECT_EQ(IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, missing.c_str(), 1, 0, 0, 0), -9999);
  const std::string log = read_file(log_);
  EXPECT_NE(log.find("[-4] tarnis_Upload: file:" + missing + ", id:admin-***"), std::string::npos) << log;
  EXPECT_NE(log.find("[-130] IPU1_StartUpdateFile:"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  // The connection was made: its end may still arrive until the job is released.
  IPU1_CleanupUpdateFile(job);
  // Both 0 and 1 are accepted, since the end of the connection races with the release of the job.
  const std::size_t after_cleanup = Host::get().all().size();
  EXPECT_LE(after_cleanup, 1u);
  EXPECT_TRUE(sim->firmware().empty());
}

}  // namespace
