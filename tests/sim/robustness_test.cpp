// Garbage on every port: the device answers with an error or closes, and keeps serving.
#include <gtest/gtest.h>

#include <random>

#include <devsim/device_sim.h>
#include "tests/sim/test_client.h"

using namespace std::chrono_literals;
using devsim::Service;
using simtest::Client;

namespace {

std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

TEST(Robustness, GarbageOnEveryPortLeavesTheDeviceServing) {
  devsim::DeviceSimConfig cfg;
  cfg.upgrade_port = 0;
  cfg.limits.io_timeout_ms = 2000;
  devsim::DeviceSim dev(cfg);
  std::string err;
  ASSERT_TRUE(dev.start(&err)) << err;
  std::mt19937 rng(20261215);
  // Prefixes that get a parser past its first check, followed by junk.
  const std::vector<std::string> prefixes = {"",
                                             "DESCRIBE / RTSP/1.0\r\n",
                                             "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS ",
                                             std::string("DOOFTEN\0"
                                                         "100\0\0\0\0\0",
                                                         16),
                                             std::string("DOOFTEN\0"
                                                         "60\0\0\0\0\0\0",
                                                         16) +
                                                 "action=upload&",
                                             std::string("FWUPGRD\0\xb0\0\0\0", 12),
                                             "GET /cgi-bin/param.cgi?action=get&name="};
  for (Service s : {Service::Rtsp, Service::Http, Service::Update, Service::Upgrade}) {
    for (int i = 0; i < 40; ++i) {
      Client c(dev.address(), dev.port(s));
      ASSERT_TRUE(c.ok());
      std::string junk = prefixes[rng() % prefixes.size()] + random_bytes(rng, rng() % 600);
      if (i % 3 == 0) junk += "\r\n\r\n";
      c.send(junk);
      if (i % 2 == 0) c.recv_once(4096, 50);  // sometimes read what comes back, sometimes not
    }
  }
  // Every service still answers a proper request.
  Client r(dev.address(), dev.port(Service::Rtsp));
  ASSERT_TRUE(r.send("DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"));
  EXPECT_EQ(r.recv_once().rfind("RTSP/1.0 401", 0), 0u);
  Client h(dev.address(), dev.port(Service::Http));
  ASSERT_TRUE(
      h.send("GET /cgi-bin/param.cgi?action=type HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
             "Authorization: Basic YWRtaW46YWRtaW4=\r\n\r\n"));
  std::string reply = h.recv_all();
  EXPECT_NE(reply.find("type=2"), std::string::npos) << reply;
  Client u(dev.address(), dev.port(Service::Update));
  ASSERT_TRUE(u.send(std::string("DOOFTEN\0"
                                 "17\0\0\0\0\0\0",
                                 16) +
                     "x"));
  EXPECT_EQ(u.recv_exact(8), std::string("DOOFTEN\0", 8));
  Client g(dev.address(), dev.port(Service::Upgrade));
  ASSERT_TRUE(g.send(std::string(36, 'x')));
  EXPECT_EQ(g.recv_exact(4), "DONE");
}

// More connections than the cap: the extra ones are closed at once, the others keep working.
TEST(Robustness, ConnectionCap) {
  devsim::DeviceSimConfig cfg;
  cfg.upgrade_port = 0;
  cfg.limits.max_connections = 3;
  devsim::DeviceSim dev(cfg);
  std::string err;
  ASSERT_TRUE(dev.start(&err)) << err;
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(dev.address(), dev.port(Service::Rtsp)));
    // A finished exchange shows that the device took the connection.
    ASSERT_TRUE(held.back()->send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    ASSERT_EQ(held.back()->recv_once().rfind("RTSP/1.0 200", 0), 0u);
  }
  Client extra(dev.address(), dev.port(Service::Rtsp));
  bool closed = false;
  extra.recv_all(simtest::kWaitMs, &closed);
  EXPECT_TRUE(closed);
  held.pop_back();
  ASSERT_TRUE(dev.wait_for(
      [&] {
        Client again(dev.address(), dev.port(Service::Rtsp));
        again.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        return again.recv_once(4096, 200).rfind("RTSP/1.0 200", 0) == 0;
      },
      5s));
}

}  // namespace
