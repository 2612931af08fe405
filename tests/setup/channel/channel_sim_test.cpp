// The channel against the simulated device on loopback: the whole session of the dialog, byte
// for byte as the device received it, and the device's state afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "crypto/crypto.h"
#include "platform/socket_layer.h"
#include "setup/channel/control_channel.h"
#include "tests/setup/channel/recording_view.h"

using setup::CControlChannel;
using setup::SetOutcome;
using namespace std::chrono_literals;

namespace {

using Strings = std::vector<std::string>;

// CSeq stays 1 in each expected request, the second DESCRIBE and the SETs included, so a channel
// that counted upwards would fail the byte comparison.
const std::string kFirstDescribe = "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
const std::string kGet =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 2\r\nGET DDNS\r\nGET NETWORK http_port, rtsp_port, mac\r\n\r\n";
// The path is the track name taken from the DESCRIBE reply, so this text fits only while the
// simulated device announces track3.
const std::string kSetup = "SETUP /track3 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n";
// The removal writes typed keys (enable.i, address.s) and bare values, while the registration
// writes plain keys and quotes most of its texts. The two forms must not be unified.
const std::string kRemoval =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable.i=0, server_type.s=custom01, address.s=, "
    "user_id.s=, user_pw.s=, update_time.i=0, dns_name.s=\r\n\r\n";
const std::string kReboot = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET CMD_REBOOT reboot=1\r\n\r\n";
const std::string kMac = "00:1C:63:5A:0E:21";

using setup_test::RecordingView;

using crypto::md5_hex;

// The nonce the device chose, as the request quotes it.
std::string quoted(const std::string& text, const std::string& key) {
  // Skips the key, the equals sign and the opening quote: with nonce="ab" found at 0, start is 0 +
  // 5 + 2 = 7 and the result is ab. A missing key gives an empty string, which the caller has to
  // check.
  const auto at = text.find(key + "=\"");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return text.substr(start, text.find('"', start) - start);
}

// A test puts its startup faults into cfg_, calls start(), then opens a channel on rtsp_port() and
// compares what the device journalled with what the view recorded. GoogleTest builds a new fixture
// for each test, so no device state, journal or event carries over.
class ChannelAgainstSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
    cfg_.bind = "127.0.0.1";
    cfg_.update_port = -1;
    cfg_.upgrade_port = -1;
    cfg_.reboot_delay_ms = 20;
  }
  void TearDown() override {
    // dev_ is still null if the test ended before start(). The device is stopped here, not left to
    // the member's destructor, because that runs after TearDown, when the socket layer is already
    // down.
    if (dev_) dev_->stop();
    platform::SocketLayer::stop();
  }
  void start() {
    // The device is built from cfg_ as it stands now, so faults must be in the map before this
    // call. On a running device they are switched with set_fault and clear_fault.
    dev_ = std::make_unique<devsim::DeviceSim>(cfg_);
    std::string error;
    ASSERT_TRUE(dev_->start(&error)) << error;
  }
  std::string rtsp_port() const { return std::to_string(dev_->port(devsim::Service::Rtsp)); }
  Strings requests() const {
    Strings out;
    for (const auto& e : dev_->journal(devsim::Service::Rtsp)) out.push_back(e.bytes);
    return out;
  }
  // One short text per journalled request, pairing its method with the status answered, such as
  // "DESCRIBE 401". Its order matches requests().
  Strings notes() const {
    Strings out;
    for (const auto& e : dev_->journal(devsim::Service::Rtsp)) out.push_back(e.note);
    return out;
  }
  setup::ChannelSettings settings() const {
    setup::ChannelSettings s;
    // Used twice in a registration: as the address, and as the suffix of the name, so cam-01
    // becomes cam-01.ddns.example.net.
    s.ddnsDomain = "ddns.example.net";
    return s;
  }

  devsim::DeviceSimConfig cfg_;
  std::unique_ptr<devsim::DeviceSim> dev_;
  RecordingView view_;
};

TEST_F(ChannelAgainstSim, WholeSession) {
  start();
  const int httpPort = dev_->port(devsim::Service::Http);
  const int rtspPort = dev_->port(devsim::Service::Rtsp);
  CControlChannel channel(view_, settings());

  // connect → 401 → DESCRIBE with the answer → GET
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  EXPECT_EQ(channel.Track(), "track3");
  EXPECT_EQ(channel.Mac(), kMac);
  // OpenChannel ends with a GET of its own, so one set of settings has been shown before the test
  // asks for any.
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_FALSE(view_.shown[0].registered);
  EXPECT_EQ(view_.shown[0].httpPort, httpPort);
  EXPECT_EQ(view_.shown[0].rtspPort, rtspPort);

  // registration (SETUP, SET) → GET
  ASSERT_EQ(channel.SendRegistration("cam-01"), SetOutcome::Accepted);
  // An accepted SET does not refresh the view. The second entry in shown comes from this explicit
  // GET.
  ASSERT_TRUE(channel.QuerySettings());
  ASSERT_EQ(view_.shown.size(), 2u);
  EXPECT_TRUE(view_.shown[1].registered);
  EXPECT_EQ(view_.shown[1].ddnsUserId, "cam-01");
  EXPECT_EQ(view_.shown[1].ddnsAddress, "ddns.example.net");
  {
    // A single copy, so the five fields compared below belong to the same moment.
    const devsim::DdnsState d = dev_->state().ddns;
    EXPECT_EQ(d.enable, 1);
    EXPECT_EQ(d.user_id, "cam-01");
    EXPECT_EQ(d.user_pw, kMac) << "the MAC text is the registration's password";
    EXPECT_EQ(d.dns_name, "cam-01.ddns.example.net");
    EXPECT_EQ(d.address, "ddns.example.net");
  }

  // removal (no SETUP this time) → GET
  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  ASSERT_TRUE(channel.QuerySettings());
  ASSERT_EQ(view_.shown.size(), 3u);
  EXPECT_FALSE(view_.shown[2].registered);
  EXPECT_EQ(dev_->state().ddns.enable, 0);
  EXPECT_EQ(dev_->state().ddns.user_id, "");

  // port change (RTSP first) and reboot; the ports stay where they are so the device comes back
  // on them (texts with leading zeros and other characters are covered by the loopback tests:
  // the simulated device refuses those).
  const std::string httpText = std::to_string(httpPort);
  const std::string rtspText = std::to_string(rtspPort);
  // The arguments go HTTP first, then RTSP, but the command on the wire carries rtsp_port first,
  // as portChange below expects.
  ASSERT_EQ(channel.SendPortChange(httpText, rtspText), SetOutcome::Accepted);
  EXPECT_EQ(dev_->state().rtsp_port_setting, rtspPort);
  EXPECT_EQ(dev_->state().http_port_setting, httpPort);
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  // boots reaching 2 shows a restart after the first start, and rebooting must also be false, so
  // the wait does not end halfway through the restart.
  EXPECT_TRUE(dev_->wait_for([&] { return dev_->state().boots >= 2 && !dev_->state().rebooting; }, 10s));
  channel.CloseChannel();

  const Strings got = requests();
  // Three requests from OpenChannel, two for the registration, then GET, removal, GET, port change
  // and reboot. The size is asserted before got[1] is read, so a short session fails here and does
  // not index past the end.
  ASSERT_EQ(got.size(), 10u);
  // The answered DESCRIBE, rebuilt here from the device's nonce and the default login.
  const std::string nonce = quoted(got[1], "nonce");
  ASSERT_FALSE(nonce.empty());
  // Digest without qop: MD5 of HA1, nonce and HA2 joined by colons, where HA1 covers user, realm
  // and password and HA2 covers method and URI. It is built from md5_hex directly, so a mistake in
  // the channel's own digest functions cannot cancel itself out.
  const std::string response = md5_hex(md5_hex("root:DeviceSim:qiru") + ":" + nonce + ":" + md5_hex("DESCRIBE:/"));
  const std::string answered =
      "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nAuthorization: Digest username=\"root\", "
      "realm=\"DeviceSim\", nonce=\"" +
      nonce + "\", uri=\"/\", response=\"" + response + "\"\r\n\r\n";
  const std::string registration =
      "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable=1, server_type=\"custom01\", "
      "address=\"ddns.example.net\", user_id=\"cam-01\", user_pw=\"" +
      kMac +
      "\", update_time=60, "
      "dns_name=\"cam-01.ddns.example.net\", ip_type=\"real\"\r\n\r\n";
  const std::string portChange = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=" + rtspText +
                                 ", http_port=" + httpText + "\r\n\r\n";
  // SETUP appears once, ahead of the first SET; the removal, port change and reboot on the same
  // connection go without it.
  EXPECT_EQ(got,
            (Strings{kFirstDescribe, answered, kGet, kSetup, registration, kGet, kRemoval, kGet, portChange, kReboot}));
  EXPECT_EQ(notes(), (Strings{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 200", "EXT_CMD 200", "EXT_CMD 200",
                              "EXT_CMD 200", "EXT_CMD 200", "EXT_CMD 200", "EXT_CMD 200"}));
  // The accepted SETs and the final CloseChannel leave no event; after "connected", only the three
  // GET replies do.
  EXPECT_EQ(view_.events,
            (Strings{"connected", "settings: not registered", "settings: registered", "settings: not registered"}));
}

TEST_F(ChannelAgainstSim, NoChallengeAndAnOmittedPort) {
  cfg_.faults[devsim::fault::kRtspNoChallenge] = "";
  // The fault's value names the key that the device leaves out of its GET reply.
  cfg_.faults[devsim::fault::kRtspGetOmit] = "http_port";
  start();
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  channel.CloseChannel();
  // Without a 401 there is nothing to answer, so the second DESCRIBE is not sent and the GET
  // follows at once.
  EXPECT_EQ(requests(), (Strings{kFirstDescribe, kGet}));
  ASSERT_EQ(view_.shown.size(), 1u);
  // A port missing from the reply reaches the view as an empty optional, not as 0 or an older
  // value.
  EXPECT_FALSE(view_.shown[0].httpPort.has_value());
  EXPECT_EQ(view_.shown[0].rtspPort, dev_->port(devsim::Service::Rtsp));
}

TEST_F(ChannelAgainstSim, ReconnectSendsSetupAgain) {
  start();
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  channel.CloseChannel();
  // The same channel object is opened again, so its memory of having sent SETUP must end with the
  // old connection.
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  channel.CloseChannel();

  const auto journal = dev_->journal(devsim::Service::Rtsp);
  Strings first, second;
  for (const auto& e : journal) {
    // rfind with position 0 tests the start of the text only. The DESCRIBEs are left out because
    // the answered one carries a nonce chosen by the device.
    if (e.bytes.rfind("DESCRIBE", 0) == 0) continue;
    (e.connection == journal.front().connection ? first : second).push_back(e.bytes);
  }
  EXPECT_EQ(first, (Strings{kGet, kSetup, kRemoval, kRemoval}));
  EXPECT_EQ(second, (Strings{kGet, kSetup, kRemoval}));
  for (const auto& e : journal) EXPECT_NE(e.note, "EXT_CMD 454") << "a SET went without SETUP";
}

TEST_F(ChannelAgainstSim, RefusedLoginAndNoEventTrack) {
  cfg_.faults[devsim::fault::kRtspRefuseLogin] = "";
  start();
  CControlChannel channel(view_, settings());
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Track(), "");
  EXPECT_EQ(
      view_.events,
      (Strings{"connected", "closed",
               "message: The device refused the login. Correct DigestUser and DigestPassword in the settings file, "
               "then start Lorimet again and connect."}));
  // The second 401 ends the login: the digest answer is tried once and not repeated.
  EXPECT_EQ(notes(), (Strings{"DESCRIBE 401", "DESCRIBE 401"})) << "nothing is sent after a refused login";

  dev_->clear_fault(devsim::fault::kRtspRefuseLogin);
  dev_->set_fault(devsim::fault::kRtspNoEventTrack);
  // Journal and events are emptied so that the second half, on the same device and channel, is
  // compared from zero.
  dev_->clear_journal();
  view_.events.clear();
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  // A missing event track does not fail OpenChannel. It shows later, when SETUP gets 404 and the
  // SET after it gets 454.
  EXPECT_EQ(channel.Track(), "");
  // The SETUP reply is not examined; the SET that follows is refused and that is shown.
  EXPECT_EQ(channel.SendRemoval(), SetOutcome::Refused);
  channel.CloseChannel();
  EXPECT_EQ(notes(), (Strings{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 404", "EXT_CMD 454"}));
  EXPECT_EQ(view_.events,
            (Strings{"connected", "settings: not registered",
                     "message: The device refused the command and answered \"RTSP/1.0 454 Session Not Found\". "
                     "Nothing more was sent; check the values and try again."}));
}

TEST_F(ChannelAgainstSim, DeviceThatNeverAnswers) {
  cfg_.faults[devsim::fault::kRtspNoAnswer] = "";
  start();
  CControlChannel channel(view_, settings(), {5s, 300ms});
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  EXPECT_FALSE(channel.IsOpen()) << "a reply that did not come in time closes the connection";
  EXPECT_EQ(view_.events, (Strings{"connected", "closed", "message: Cannot receive response"}));
  channel.CloseChannel();
  EXPECT_EQ(requests(), (Strings{kFirstDescribe}));
}

TEST_F(ChannelAgainstSim, DeviceThatClosesAfterTheReboot) {
  start();
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", rtsp_port()));
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  // The device has ended the connection: the next request gets no reply.
  EXPECT_EQ(channel.SendRemoval(), SetOutcome::Failed);
  // Without a reply in a running session the command fails but the channel stays open, unlike
  // during OpenChannel, where DeviceThatNeverAnswers expects it closed.
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(view_.events, (Strings{"connected", "settings: not registered", "message: Cannot receive response"}));
  channel.CloseChannel();
  EXPECT_TRUE(dev_->wait_for([&] { return dev_->state().boots >= 2 && !dev_->state().rebooting; }, 10s));
}

TEST_F(ChannelAgainstSim, RefusedConnectionWhileTheDeviceIsDown) {
  start();
  const std::string port = rtsp_port();
  dev_->stop();
  CControlChannel channel(view_, settings());
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", port));
  EXPECT_FALSE(channel.IsOpen());
  // A connection that was never made reports neither "connected" nor "closed", just the message.
  EXPECT_EQ(view_.events, (Strings{"message: Cannot connect to server"}));
}

}  // namespace
