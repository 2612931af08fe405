// The simulated device's RTSP control port, driven by a hand-written client.
#include <gtest/gtest.h>

#include <regex>

#include <devsim/device_sim.h>
#include "tests/sim/test_client.h"

using namespace std::chrono_literals;
using devsim::Service;
using simtest::Client;

namespace {

const std::string kDescribe = "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";

std::string describe_with(const std::string& auth) {
  return "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + auth + "\r\n\r\n";
}

std::string ext_cmd(const std::vector<std::string>& cmds) {
  std::string s = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: " + std::to_string(cmds.size());
  for (const auto& c : cmds) s += "\r\n" + c;
  return s + "\r\n\r\n";
}

const std::string kSetup = "SETUP /track3 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n";

struct Challenge {
  std::string realm, nonce;
};

Challenge challenge_of(const std::string& reply) {
  std::smatch m;
  static const std::regex re("WWW-Authenticate: Digest realm=\"([^\"]*)\", nonce=\"([^\"]*)\"");
  if (!std::regex_search(reply, m, re)) return {};
  return {m[1], m[2]};
}

std::string authorization(const Challenge& c, const std::string& user, const std::string& pw) {
  using simtest::md5_hex;
  std::string resp = md5_hex(md5_hex(user + ":" + c.realm + ":" + pw) + ":" + c.nonce + ":" + md5_hex("DESCRIBE:/"));
  return "Authorization: Digest username=\"" + user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
         "\", uri=\"/\", response=\"" + resp + "\"";
}

class RtspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.upgrade_port = 0;
    cfg.reboot_delay_ms = 0;
  }
  void start() {
    dev = std::make_unique<devsim::DeviceSim>(cfg);
    std::string err;
    ASSERT_TRUE(dev->start(&err)) << err;
  }
  // Connects and logs in; returns the SDP reply.
  std::string login(Client& c) {
    EXPECT_TRUE(c.connect(dev->address(), dev->port(Service::Rtsp)));
    EXPECT_TRUE(c.send(kDescribe));
    std::string r = c.recv_once();
    EXPECT_TRUE(c.send(describe_with(authorization(challenge_of(r), "root", "qiru"))));
    return c.recv_once();
  }
  devsim::DeviceSimConfig cfg;
  std::unique_ptr<devsim::DeviceSim> dev;
};

TEST_F(RtspTest, DigestLoginWithWrongAndRightAnswer) {
  start();
  Client c(dev->address(), dev->port(Service::Rtsp));
  ASSERT_TRUE(c.send(kDescribe));
  std::string first = c.recv_once();
  EXPECT_EQ(first.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n", 0), 0u) << first;
  Challenge ch = challenge_of(first);
  EXPECT_EQ(ch.realm, "DeviceSim");
  EXPECT_EQ(ch.nonce.size(), 32u);

  std::string wrong = describe_with(authorization(ch, "root", "wrong"));
  ASSERT_TRUE(c.send(wrong));
  std::string second = c.recv_once();
  EXPECT_EQ(second.rfind("RTSP/1.0 401", 0), 0u);
  EXPECT_EQ(challenge_of(second).nonce, ch.nonce);  // one nonce per connection

  std::string right = describe_with(authorization(ch, "root", "qiru"));
  ASSERT_TRUE(c.send(right));
  std::string ok = c.recv_once();
  EXPECT_EQ(ok.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << ok;
  auto ev = ok.find("EVENT-ZEP");
  ASSERT_NE(ev, std::string::npos);
  EXPECT_EQ(ok.substr(ok.find("track", ev), 6), "track3");
  auto body = ok.find("\r\n\r\n");
  EXPECT_EQ(ok.substr(body + 4, 4), "v=0\r");

  // The journal holds each request byte for byte.
  auto j = dev->journal(Service::Rtsp);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].bytes, kDescribe);
  EXPECT_EQ(j[1].bytes, wrong);
  EXPECT_EQ(j[2].bytes, right);
  EXPECT_EQ(j[0].note, "DESCRIBE 401");
  EXPECT_EQ(j[2].note, "DESCRIBE 200");

  // A second connection gets a fresh nonce.
  Client c2(dev->address(), dev->port(Service::Rtsp));
  ASSERT_TRUE(c2.send(kDescribe));
  EXPECT_NE(challenge_of(c2.recv_once()).nonce, ch.nonce);
}

TEST_F(RtspTest, ExtCmdGetAndSetFormsChangeTheState) {
  start();
  Client c;
  login(c);
  // GET needs no SETUP; each typed value is followed by a comma.
  ASSERT_TRUE(c.send(ext_cmd({"GET DDNS", "GET NETWORK http_port, rtsp_port, mac"})));
  std::string get = c.recv_once();
  EXPECT_EQ(get.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << get;
  EXPECT_NE(get.find("enable.i=0,"), std::string::npos) << get;
  EXPECT_NE(get.find("http_port.i=" + std::to_string(dev->port(Service::Http)) + ","), std::string::npos);
  EXPECT_NE(get.find("rtsp_port.i=" + std::to_string(dev->port(Service::Rtsp)) + ","), std::string::npos);
  EXPECT_NE(get.find("mac.s=\"00:1C:63:5A:0E:21\","), std::string::npos);

  // SET before SETUP is refused and changes nothing.
  std::string reg =
      "SET DDNS enable=1, server_type=\"custom01\", address=\"ddns.example.net\", user_id=\"cam7\", "
      "user_pw=\"00:1C:63:5A:0E:21\", update_time=60, dns_name=\"cam7.ddns.example.net\", ip_type=\"real\"";
  ASSERT_TRUE(c.send(ext_cmd({reg})));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 454", 0), 0u);
  EXPECT_EQ(dev->state().ddns.enable, 0);

  ASSERT_TRUE(c.send(kSetup));
  std::string setup = c.recv_once();
  EXPECT_EQ(setup.rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(setup.find("\r\nSession: "), std::string::npos);

  // Registration form: untyped keys, quoted values.
  ASSERT_TRUE(c.send(ext_cmd({reg})));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 200 OK", 0), 0u);
  auto d = dev->state().ddns;
  EXPECT_EQ(d.enable, 1);
  EXPECT_EQ(d.address, "ddns.example.net");
  EXPECT_EQ(d.user_id, "cam7");
  EXPECT_EQ(d.user_pw, "00:1C:63:5A:0E:21");
  EXPECT_EQ(d.update_time, 60);
  EXPECT_EQ(d.dns_name, "cam7.ddns.example.net");

  ASSERT_TRUE(c.send(ext_cmd({"GET DDNS", "GET NETWORK http_port, rtsp_port, mac"})));
  get = c.recv_once();
  EXPECT_NE(get.find("enable.i=1,"), std::string::npos);
  EXPECT_NE(get.find("address.s=\"ddns.example.net\","), std::string::npos);
  EXPECT_NE(get.find("user_id.s=\"cam7\","), std::string::npos);
  EXPECT_EQ(get.find("user_pw"), std::string::npos);  // the password is never reported back

  // Removal form: typed keys, bare (empty) values.
  ASSERT_TRUE(
      c.send(ext_cmd({"SET DDNS enable.i=0, server_type.s=custom01, address.s=, user_id.s=, user_pw.s=, "
                      "update_time.i=0, dns_name.s="})));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 200 OK", 0), 0u);
  d = dev->state().ddns;
  EXPECT_EQ(d.enable, 0);
  EXPECT_EQ(d.address, "");
  EXPECT_EQ(d.user_id, "");
  EXPECT_EQ(d.dns_name, "");

  // Port change: stored for the next boot, the running ports stay.
  auto rtsp_now = dev->port(Service::Rtsp);
  ASSERT_TRUE(c.send(ext_cmd({"SET NETWORK rtsp_port=08554, http_port=8080"})));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 200 OK", 0), 0u);
  EXPECT_EQ(dev->state().rtsp_port_setting, 8554);
  EXPECT_EQ(dev->state().http_port_setting, 8080);
  EXPECT_EQ(dev->port(Service::Rtsp), rtsp_now);

  // Values a device cannot take are refused and leave the settings alone.
  for (const char* bad : {"SET NETWORK rtsp_port=0, http_port=80", "SET NETWORK rtsp_port=70000, http_port=80",
                          "SET NETWORK rtsp_port=55a, http_port=80", "SET DDNS enable=yes", "SET NOSUCH x=1"}) {
    ASSERT_TRUE(c.send(ext_cmd({bad})));
    EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 451", 0), 0u) << bad;
  }
  EXPECT_EQ(dev->state().rtsp_port_setting, 8554);
}

TEST_F(RtspTest, RebootServesOnTheNewPorts) {
  cfg.bind = "127.77.3.1";  // an address of its own, so that the free ports stay free
  cfg.reboot_delay_ms = 300;
  start();
  auto old_rtsp = dev->port(Service::Rtsp);
  auto new_rtsp = simtest::free_port(cfg.bind);
  auto new_http = simtest::free_port(cfg.bind);
  Client c;
  login(c);
  ASSERT_TRUE(c.send(kSetup));
  c.recv_once();
  ASSERT_TRUE(c.send(
      ext_cmd({"SET NETWORK rtsp_port=" + std::to_string(new_rtsp) + ", http_port=" + std::to_string(new_http)})));
  c.recv_once();
  ASSERT_TRUE(c.send(ext_cmd({"SET CMD_REBOOT reboot=1"})));
  EXPECT_EQ(c.recv_rtsp().rfind("RTSP/1.0 200 OK", 0), 0u);
  bool closed = false;
  c.recv_all(simtest::kWaitMs, &closed);
  EXPECT_TRUE(closed);

  // Down for the reboot delay: nothing listens.
  ASSERT_TRUE(dev->wait_for([&] { return dev->state().rebooting || dev->state().boots == 2; }, 5s));
  if (dev->state().rebooting) {
    EXPECT_EQ(dev->port(Service::Rtsp), 0);
    Client down;
    EXPECT_FALSE(down.connect(dev->address(), old_rtsp));
  }
  ASSERT_TRUE(dev->wait_for([&] { return dev->state().boots == 2; }, 5s));
  EXPECT_FALSE(dev->state().rebooting);
  EXPECT_EQ(dev->port(Service::Rtsp), new_rtsp);
  EXPECT_EQ(dev->port(Service::Http), new_http);
  Client fresh;
  EXPECT_FALSE(fresh.connect(dev->address(), old_rtsp));
  std::string sdp = login(fresh);
  EXPECT_EQ(sdp.rfind("RTSP/1.0 200 OK", 0), 0u);
}

TEST_F(RtspTest, BadRequestsGet400AndTheConnectionStaysUsable) {
  cfg.limits.max_rtsp_request = 2048;
  start();
  Client c(dev->address(), dev->port(Service::Rtsp));
  for (std::string bad :
       {std::string("hello\r\n\r\n"), std::string("DESCRIBE /\r\nCSeq: 1\r\n\r\n"),
        std::string("DESCRIBE / HTTP/1.1\r\nCSeq: 1\r\n\r\n"),
        std::string("DESCRIBE / RTSP/1.0\r\nno colon here\r\n\r\n"), std::string("DESCRIBE / RTSP/1.0\r\n\r\n"),
        std::string("DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nContent-Length: x\r\n\r\n"),
        std::string("\0\xff\x01\r\n\r\n", 7)}) {
    ASSERT_TRUE(c.send(bad));
    EXPECT_EQ(c.recv_once(), "RTSP/1.0 400 Bad Request\r\n\r\n") << bad;
  }
  ASSERT_TRUE(c.send("PLAY / RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 501", 0), 0u);
  ASSERT_TRUE(c.send(kDescribe));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 401", 0), 0u);
  // EXT_CMD before the login, and with a wrong command count.
  ASSERT_TRUE(c.send(ext_cmd({"GET DDNS"})));
  EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 401", 0), 0u);

  // A request longer than the cap is refused and the connection closed.
  ASSERT_TRUE(c.send("DESCRIBE / RTSP/1.0\r\nX: " + std::string(4000, 'a')));
  EXPECT_EQ(c.recv_once(), "RTSP/1.0 400 Bad Request\r\n\r\n");
  bool closed = false;
  c.recv_all(simtest::kWaitMs, &closed);
  EXPECT_TRUE(closed);

  Client other;
  login(other);
  ASSERT_TRUE(other.send("EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 3\r\nGET DDNS\r\n\r\n"));
  EXPECT_EQ(other.recv_once().rfind("RTSP/1.0 400", 0), 0u);
}

TEST_F(RtspTest, Faults) {
  cfg.limits.fault_pause_ms = 300;
  start();
  {
    dev->set_fault(devsim::fault::kRtspNoEventTrack);
    Client c;
    std::string sdp = login(c);
    EXPECT_EQ(sdp.rfind("RTSP/1.0 200", 0), 0u);
    EXPECT_EQ(sdp.find("EVENT-ZEP"), std::string::npos);
    dev->clear_fault(devsim::fault::kRtspNoEventTrack);
  }
  {
    dev->set_fault(devsim::fault::kRtspGetOmit, "http_port,mac");
    Client c;
    login(c);
    ASSERT_TRUE(c.send(ext_cmd({"GET DDNS", "GET NETWORK http_port, rtsp_port, mac"})));
    std::string get = c.recv_once();
    EXPECT_EQ(get.find("http_port.i"), std::string::npos);
    EXPECT_EQ(get.find("mac.s"), std::string::npos);
    EXPECT_NE(get.find("rtsp_port.i="), std::string::npos);
    dev->clear_fault(devsim::fault::kRtspGetOmit);
  }
  {
    dev->set_fault(devsim::fault::kRtspRefuseLogin);
    Client c;
    EXPECT_EQ(login(c).rfind("RTSP/1.0 401", 0), 0u);
    dev->clear_fault(devsim::fault::kRtspRefuseLogin);
  }
  {
    dev->set_fault(devsim::fault::kRtspNoChallenge);
    Client c(dev->address(), dev->port(Service::Rtsp));
    ASSERT_TRUE(c.send(kDescribe));
    EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 200", 0), 0u);
    dev->clear_fault(devsim::fault::kRtspNoChallenge);
  }
  {
    dev->set_fault(devsim::fault::kRtspNoAnswer);
    dev->clear_journal();
    Client c(dev->address(), dev->port(Service::Rtsp));
    ASSERT_TRUE(c.send(kDescribe));
    ASSERT_TRUE(dev->wait_for([&] { return !dev->journal(Service::Rtsp).empty(); }, 5s));
    EXPECT_EQ(dev->journal(Service::Rtsp)[0].note, "no answer (fault)");
    EXPECT_FALSE(c.has_data_now());
    dev->clear_fault(devsim::fault::kRtspNoAnswer);
  }
  {
    // The reply comes in two pieces, the second after a pause; together they are one reply.
    dev->set_fault(devsim::fault::kRtspSplitReply);
    Client c(dev->address(), dev->port(Service::Rtsp));
    ASSERT_TRUE(c.send(kDescribe));
    std::string first = c.recv_once();
    EXPECT_EQ(first.find("\r\n\r\n"), std::string::npos);
    std::string whole = first + c.recv_once();
    EXPECT_EQ(whole.rfind("RTSP/1.0 401", 0), 0u);
    EXPECT_EQ(whole.substr(whole.size() - 4), "\r\n\r\n");
    dev->clear_fault(devsim::fault::kRtspSplitReply);
  }
}

}  // namespace
