// The site core's scan of a loopback range: devices of both types, one that refuses the login,
// and addresses where nothing answers; what it finds as events and as a device list that reads
// back as it was written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "site/device_list.h"
#include "site/event_queue.h"
#include "site/scan.h"
#include "tests/common/leak_guard.h"
#include "tests/common/sim_devices.h"
#include "tests/site/recording_sink.h"

namespace {

using namespace std::chrono_literals;

TEST(SiteScan, ALoopbackRangeWithDevicesOfBothTypesAndEmptyAddresses) {
  counts::LeakGuard guard;
  // 127.0.48.1 type 2, .2 type 1, .3 type 2 that refuses the login; .4 to .8 empty. All on one
  // web port, as a site's devices are.
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
  int port = 0;
  for (int i = 0; i < 3; ++i) {
    devsim::DeviceSimConfig cfg = e2e::device_config(i == 1 ? 1 : 2, "127.0.48." + std::to_string(i + 1));
    cfg.http_port = port;
    if (i == 1) cfg.firmware_version = 612;
    if (i == 2) cfg.accounts = {{e2e::kUser, "not the scan's password"}};
    sims.push_back(e2e::start_device(cfg));
    ASSERT_TRUE(sims.back());
    port = sims.back()->port(devsim::Service::Http);
  }
  site::AddressRange range;
  ASSERT_TRUE(site::parse_range("127.0.48.1-127.0.48.8", range, nullptr));
  site::ScanOptions options;
  options.port = port;
  options.user = e2e::kUser;
  options.password = e2e::kPassword;
  options.parallel = 3;
  options.connect_timeout = 500ms;
  site_test::RecordingSink sink;
  site::ScanResult result;
  {
    site::Events events(sink);
    result = site::scan(site::expand({range}), options, &events);
  }
  EXPECT_EQ(result.addresses, 8u);
  EXPECT_EQ(result.no_answer, 5u);
  EXPECT_EQ(result.other, 0u);
  EXPECT_FALSE(result.stopped);
  ASSERT_EQ(result.devices.size(), 3u);
  const std::string p = std::to_string(port);
  struct Want {
    const char* address;
    bool refused;
    int type;
    const char* firmware;
    std::optional<int> version;
    const char* mac;
  } want[] = {
      {"127.0.48.1", false, 2, "V3.50.0-620", 620, "00:1C:63:5A:0E:21"},
      {"127.0.48.2", false, 1, "V3.50.0-612", 612, "00:1C:63:5A:0E:21"},
      {"127.0.48.3", true, 0, "", std::nullopt, ""},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const site::ScanEntry& e = result.devices[i];
    SCOPED_TRACE(want[i].address);
    EXPECT_EQ(e.address, want[i].address);
    EXPECT_EQ(e.url, std::string("http://") + want[i].address + ":" + p + "/");
    EXPECT_EQ(e.login_refused, want[i].refused);
    EXPECT_EQ(e.state(), want[i].refused ? "login refused" : "ok");
    EXPECT_EQ(e.device_type, want[i].type);
    EXPECT_EQ(e.firmware_text, want[i].firmware);
    EXPECT_EQ(e.firmware_version, want[i].version);
    EXPECT_EQ(e.mac, want[i].mac);
  }
  EXPECT_EQ(result.devices[2].type_result, -46);
  // Each device as it was found, and the progress up to the last address.
  EXPECT_EQ(sink.all<site::DeviceFound>().size(), 3u);
  const auto progress = sink.all<site::ScanProgress>();
  ASSERT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress.back().done, 8u);
  EXPECT_EQ(progress.back().total, 8u);
  EXPECT_EQ(progress.back().found, 3u);

  // The device list of the scan reads back as it was written, with the scan's columns.
  const std::string csv = site::scan_csv(result, e2e::kUser, {site::PasswordSource::Kind::Env, "SITE_PW"});
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "url,user,password,address,state,type,firmware,version,mac");
  EXPECT_NE(csv.find("\nhttp://127.0.48.3:" + p + "/," + e2e::kUser + ",env:SITE_PW,127.0.48.3,login refused,,,,\n"),
            std::string::npos)
      << csv;
  const site::DeviceList list = site::read_device_list(csv);
  ASSERT_TRUE(list.problems.empty()) << list.problems.front().text();
  ASSERT_EQ(list.devices.size(), 3u);
  EXPECT_EQ(list.devices[1].url, result.devices[1].url);
  EXPECT_EQ(list.devices[1].password_source.describe(), "env:SITE_PW");
  EXPECT_EQ(list.devices[1].extra[2], (std::pair<std::string, std::string>{"type", "1"}));

  // Asking changes nothing.
  for (const auto& sim : sims) EXPECT_TRUE(sim->firmware().empty());
  for (auto& sim : sims) sim->stop();
  sims.clear();
  guard.expect_back();
}

}  // namespace
