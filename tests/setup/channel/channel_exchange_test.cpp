// The channel against a scripted device on loopback: what goes on the wire, what the dialog is
// told, the failure texts and the states afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/socket_layer.h"
#include "setup/channel/control_channel.h"
#include "tests/common/loopback.h"
#include "tests/setup/channel/loopback_peer.h"
#include "tests/setup/channel/recording_view.h"
#include "tests/setup/channel/scripted_texts.h"

using setup::CControlChannel;
using setup::SetOutcome;
using setup_test::LoopbackPeer;
using setup_test::RecordingView;
using setup_test::Step;
using namespace setup_test::texts;
using namespace std::chrono_literals;

namespace {

// Runs setup::CControlChannel against a LoopbackPeer that plays a fixed script of replies, or
// against a bare listener where no connection is to succeed. The fixture brings up the socket
// layer and collects the debug output; view_ stands in for the dialog and records what the channel
// tells it. A typical test writes the script, opens the channel, sends commands, stops the peer
// and then compares two lists: the requests the device received and the events the view saw.
// Replies are consumed in request order, so a script must count the SETUP that goes out before the
// first SET of a connection.
class ChannelExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
    // The sink gets only a view of the line, so the text is copied into log_, under the mutex that
    // log() takes too.
    platform::set_debug_sink([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture. It is taken out before the fixture is destroyed,
    // as a later debug line would otherwise write into a log_ that is gone.
    platform::set_debug_sink({});
    platform::SocketLayer::stop();
  }
  // Returns a copy made under the lock, so a test can walk the lines without holding the mutex
  // while the channel may still be logging.
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // The domain is filled in because SendRegistration() refuses to work without one. The remaining
  // settings, the login among them, keep the defaults of ChannelSettings.
  setup::ChannelSettings settings() const {
    setup::ChannelSettings s;
    s.ddnsDomain = "ddns.example.net";
    return s;
  }

  RecordingView view_;

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

using Strings = std::vector<std::string>;

TEST_F(ChannelExchange, WholeSessionWithDigestLogin) {
  // Ten replies for ten requests on one connection: the challenge and the DESCRIBE that answers
  // it, the GET made by OpenChannel(), SETUP and registration, GET, removal, GET, port change,
  // reboot. A missing or extra request would shift the replies after it.
  LoopbackPeer peer({{Step::reply(kChallenge), Step::reply(kDescribeOk), Step::reply(kGetUnregistered),
                      Step::reply(kOk), Step::reply(kOk), Step::reply(kGetRegistered), Step::reply(kOk),
                      Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());

  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.Track(), "track2");
  // Opening does only DESCRIBE and GET. SETUP waits for the first SET command, so a session that
  // merely looks at the settings never sends it.
  EXPECT_FALSE(channel.SetupSent());
  EXPECT_EQ(channel.Mac(), "00:11:22:33:44:55");
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].httpPort, 80);
  EXPECT_EQ(view_.shown[0].rtspPort, 554);

  // This one call uses up two replies, one for the SETUP it sends first and one for the
  // registration itself. The later commands on this connection use one each.
  ASSERT_EQ(channel.SendRegistration("cam-01"), SetOutcome::Accepted);
  EXPECT_TRUE(channel.SetupSent());
  ASSERT_TRUE(channel.QuerySettings());
  // OpenChannel() showed the settings once by itself, and QuerySettings() adds the second entry.
  ASSERT_EQ(view_.shown.size(), 2u);
  EXPECT_TRUE(view_.shown[1].registered);
  EXPECT_EQ(view_.shown[1].ddnsUserId, "cam-01");
  EXPECT_EQ(view_.shown[1].ddnsAddress, "ddns.example.net");

  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  ASSERT_TRUE(channel.QuerySettings());
  ASSERT_EQ(channel.SendPortChange("8080", "0554"), SetOutcome::Accepted);
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  channel.CloseChannel();
  EXPECT_FALSE(channel.IsOpen());
  peer.stop();

  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kAnsweredDescribe, kGet, kSetup, kRegistration, kGet, kRemoval,
                                      kGet, kPortChange, kReboot}));
  // A successful SET adds no event, and neither does CloseChannel(): the view hears "closed" when
  // the channel itself gives up the connection, as in the time-out tests.
  EXPECT_EQ(view_.events,
            (Strings{"connected", "settings: not registered", "settings: registered", "settings: not registered"}));
  // The registered name stays known after the removal; the dialog shows the state it is told.
  EXPECT_EQ(channel.DdnsUserId(), "cam-01");

  // The session went through a digest login, so this is where login data could reach the debug
  // output. Neither text may stand in a collected line.
  for (const std::string& line : log()) {
    EXPECT_EQ(line.find("qiru"), std::string::npos) << line;
    EXPECT_EQ(line.find(kResponse), std::string::npos) << line;
  }
}

TEST_F(ChannelExchange, NoChallengeMeansOneDescribe) {
  // The first DESCRIBE is accepted at once, so two replies are enough. A needless second DESCRIBE
  // would take the reply meant for the GET and show up in the request list.
  LoopbackPeer peer({{Step::reply(kDescribeOk), Step::reply(kGetRegistered)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  peer.stop();
  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kGet}));
  EXPECT_EQ(channel.Track(), "track2");
  EXPECT_EQ(view_.events, (Strings{"connected", "settings: registered"}));
}

TEST_F(ChannelExchange, SetupOncePerConnectionAndAgainAfterReconnect) {
  // The first connection has five replies, for DESCRIBE, GET, SETUP and two reboots. The second
  // has four, because it sends one reboot but needs a SETUP of its own.
  LoopbackPeer peer(
      {{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk), Step::reply(kOk)},
       {Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  channel.CloseChannel();
  // The flag belongs to the connection and not to the channel object. If closing left it set, the
  // reboot after the reconnect would go out without a SETUP.
  EXPECT_FALSE(channel.SetupSent());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  channel.CloseChannel();
  peer.stop();

  const auto received = peer.received();
  ASSERT_EQ(received.size(), 9u);
  Strings first, second;
  // received() lists the requests of both connections together, so they are sorted by connection
  // number before the comparison. The nine split into five and four.
  for (const auto& r : received) (r.connection == 0 ? first : second).push_back(r.request);
  EXPECT_EQ(first, (Strings{kFirstDescribe, kGet, kSetup, kReboot, kReboot}));
  EXPECT_EQ(second, (Strings{kFirstDescribe, kGet, kSetup, kReboot}));
  // The MAC is the one the second connection's GET reported.
  EXPECT_EQ(channel.Mac(), "00:11:22:33:44:55");
}

TEST_F(ChannelExchange, RefusedLoginAndMissingTrack) {
  // The device refuses the answer: the connection is closed, the message names the settings,
  // nothing more is sent. A device that logs in but names no event track still gets the GET;
  // the later SETUP names an empty track.
  const std::string refused = "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n";
  // The body is a bare session description with no track in it, which leaves Track() empty
  // although the login succeeds.
  const std::string noTrack = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nv=0\r\n";
  LoopbackPeer peer({{Step::reply(kChallenge), Step::reply(refused)},
                     {Step::reply(noTrack), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk)}});
  ASSERT_TRUE(peer.ok());
  setup::ChannelSettings s = settings();
  // The path serves only the failure message, which tells the user which file to correct. Nothing
  // in this test reads the file.
  s.file = "/home/operator/.config/lorimet/lorimet.ini";
  CControlChannel channel(view_, s);
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Track(), "");
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_EQ(channel.Track(), "");
  ASSERT_EQ(channel.SendRemoval(), SetOutcome::Accepted);
  channel.CloseChannel();
  peer.stop();
  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kAnsweredDescribe, kFirstDescribe, kGet,
                                      "SETUP / RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n", kRemoval}));
  // "closed" comes before the message, so the connection is already given up when the user is
  // told. The second opening on the same channel object then starts afresh with "connected".
  EXPECT_EQ(view_.events, (Strings{"connected", "closed",
                                   "message: The device refused the login. Correct DigestUser and DigestPassword in "
                                   "/home/operator/.config/lorimet/lorimet.ini, then start Lorimet again and connect.",
                                   "connected", "settings: not registered"}));
}

TEST_F(ChannelExchange, ControlCharactersAreRefusedAndNothingIsSent) {
  // The last two replies are for the SETUP and the port change at the end of the test. The refused
  // commands before it must not use them up.
  LoopbackPeer peer({{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  view_.events.clear();

  // Sent as typed, the line break would end the NETWORK line and put a second SET line, a reboot,
  // into the same request.
  EXPECT_EQ(channel.SendPortChange("80\r\nSET CMD_REBOOT reboot=1", "554"), SetOutcome::Failed);
  EXPECT_EQ(channel.SendPortChange("80", "55\n4"), SetOutcome::Failed);
  EXPECT_EQ(channel.SendRegistration("cam\r\n01"), SetOutcome::Failed);
  // The texts are checked before SETUP goes out, so a refused command leaves the connection as it
  // was.
  EXPECT_FALSE(channel.SetupSent());
  EXPECT_EQ(view_.events, (Strings{"message: The port numbers must not contain control characters.",
                                   "message: The port numbers must not contain control characters.",
                                   "message: The DDNS ID must not contain control characters."}));
  // This channel is never opened, yet the message names the missing setting and not the
  // connection: the domain is checked before anything is sent.
  CControlChannel unconfigured(view_, {});  // no DdnsDomain: the registration is refused first
  view_.events.clear();
  EXPECT_EQ(unconfigured.SendRegistration("cam-01"), SetOutcome::Failed);
  EXPECT_EQ(view_.events, (Strings{"message: No DDNS domain is configured (setting DdnsDomain)."}));
  // Other characters go as typed.
  ASSERT_EQ(channel.SendPortChange(" 8.0", "0554x"), SetOutcome::Accepted);
  channel.CloseChannel();
  peer.stop();
  // The wire order is the reverse of the argument order, with rtsp_port before http_port. The
  // blank typed before 8.0 is still there after the equals sign, and the x after 0554 is kept too.
  EXPECT_EQ(
      peer.requests(),
      (Strings{kFirstDescribe, kGet, kSetup,
               "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=0554x, http_port= 8.0\r\n\r\n"}));
}

// ---- failures: text, state afterwards, bounded time ----

TEST_F(ChannelExchange, SocketLayerNotStarted) {
  // Undoes the start made in SetUp(), so that creating the socket is the step that fails.
  platform::SocketLayer::stop();
  CControlChannel channel(view_, settings());
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", "554"));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(view_.events, (Strings{"message: Cannot create socket"}));
  // TearDown() stops the layer again, so it is started once more to keep starts and stops paired.
  // The checks above are EXPECTs, which let the test reach this line even when one of them fails.
  ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
}

TEST_F(ChannelExchange, AddressAndPortTextsThatNameNoEndpoint) {
  CControlChannel channel(view_, settings());
  // Neither a host name nor a five-part address is taken. The port must lie in 1 to 65535: cut
  // down to 16 bits, 70000 would become 4464 and -1 would become 65535, and the channel would try
  // a port nobody typed.
  for (const auto& [address, port] :
       {std::pair{"localhost", "554"}, std::pair{"127.0.0.1.5", "554"}, std::pair{"127.0.0.1", "abc"},
        std::pair{"127.0.0.1", "0"}, std::pair{"127.0.0.1", "70000"}, std::pair{"127.0.0.1", "-1"}}) {
    view_.events.clear();
    EXPECT_FALSE(channel.OpenChannel(address, port)) << address << ":" << port;
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(view_.events, (Strings{"message: Cannot connect to server"})) << address << ":" << port;
  }
}

TEST_F(ChannelExchange, RefusedConnection) {
  // A port bound but not listening answers a connection with a reset.
  const loopback::Listener bound;
  ASSERT_TRUE(bound.ok());

  CControlChannel channel(view_, settings());
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", bound.port_text()));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(view_.events, (Strings{"message: Cannot connect to server"}));
}

TEST_F(ChannelExchange, ConnectThatNeverCompletesIsBounded) {
  // A listener with a full accept queue drops further connection requests, so the connect
  // neither succeeds nor fails until the channel's own bound.
  loopback::Listener listener;
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(listener.listen(0));
  // The result is kept in a variable so that the connections filling the queue last as long as the
  // attempt below. Were they dropped, the queue could empty and the connect go through.
  const auto fillers = loopback::fill_accept_queue(listener, 3);

  // The first time-out bounds the connect and the second the wait for a reply. Only the first
  // matters here, as no connection is made.
  CControlChannel channel(view_, settings(), {300ms, 300ms});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", listener.port_text()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(view_.events, (Strings{"message: Cannot connect to server"}));
  // The limit is far above the 300 ms bound, so a slow machine does not fail the test while a
  // connect without a bound of its own still can.
  EXPECT_LT(took, 10s) << "the connect bound was not kept";
}

TEST_F(ChannelExchange, DeviceThatNeverAnswers) {
  LoopbackPeer peer({{Step::reply(kDescribeOk), Step::silent()}});
  ASSERT_TRUE(peer.ok());
  // The connect gets a generous 5 s and a reply only 300 ms, so the test spends its time on the
  // GET that is never answered.
  CControlChannel channel(view_, settings(), {5s, 300ms});
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_FALSE(channel.IsOpen()) << "a reply that did not come in time closes the connection";
  EXPECT_EQ(view_.events, (Strings{"connected", "closed", "message: Cannot receive response"}));
  channel.CloseChannel();
  peer.stop();
  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kGet}));
}

TEST_F(ChannelExchange, DeviceThatClosesInTheMiddle) {
  // Closes when asked for SETUP: the read fails; the next SET must send SETUP again and
  // cannot; then the connection is made anew.
  LoopbackPeer peer(
      {{Step::reply(kChallenge), Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reset()},
       {Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk), Step::reset()}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_EQ(channel.SendRemoval(), SetOutcome::Failed);
  // A read that fails because the device dropped the connection leaves the channel marked open.
  // This differs from a time-out, after which IsOpen() is false.
  EXPECT_TRUE(channel.IsOpen());
  // Sending SETUP is not enough to set the flag. Its reply never came, so the next command has to
  // begin with SETUP again.
  EXPECT_FALSE(channel.SetupSent());
  EXPECT_EQ(channel.SendRemoval(), SetOutcome::Failed);

  // Opening works without a CloseChannel() first. The dead connection is replaced, and the view
  // sees a new "connected" with no "closed" before it.
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  ASSERT_EQ(channel.SendReboot(), SetOutcome::Accepted);
  EXPECT_EQ(channel.SendReboot(), SetOutcome::Failed);
  // SETUP was answered on this connection, so the command itself is what cannot be sent. That is
  // why the text is "Cannot send command" here and "Cannot send SETUP command" on the first
  // connection.
  EXPECT_EQ(channel.SendReboot(), SetOutcome::Failed);
  EXPECT_TRUE(channel.IsOpen());
  channel.CloseChannel();
  peer.stop();

  EXPECT_EQ(view_.events, (Strings{"connected", "settings: not registered", "message: Cannot receive response",
                                   "message: Cannot send SETUP command", "connected", "settings: not registered",
                                   "message: Cannot receive response", "message: Cannot send command"}));
  // Four requests came over the first connection and five over the second. The two commands that
  // could not be sent are not among them.
  EXPECT_EQ(peer.requests(),
            (Strings{kFirstDescribe, kAnsweredDescribe, kGet, kSetup, kFirstDescribe, kGet, kSetup, kReboot, kReboot}));
}

TEST_F(ChannelExchange, DeviceThatClosesBeforeTheDescribeReply) {
  LoopbackPeer peer({{Step::close()}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  EXPECT_FALSE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  // A false result from OpenChannel() does not mean the channel is closed. Here the DESCRIBE reply
  // failed to arrive, but the channel still counts as open.
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(view_.events, (Strings{"connected", "message: Cannot receive response"}));
  peer.stop();
}

TEST_F(ChannelExchange, ReplyFillingTheWholeBuffer) {
  // A reply of more than 4096 bytes: the channel takes what one receive delivers (at most
  // 4096 bytes, no terminating zero among them) and reads nothing beyond it.
  std::string big = kGetRegistered;
  // The padding brings the reply to 6000 bytes in total. It goes at the end, so the settings stand
  // at the front, within the first 4096 bytes.
  big.append(6000 - big.size(), 'x');
  LoopbackPeer peer({{Step::reply(kDescribeOk), Step::reply(big)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].ddnsUserId, "cam-01");
  channel.CloseChannel();
  peer.stop();
}

// ---- devices that mislead the channel ----

// Every request carries "CSeq: 1": a reply that comes after its time-out would read as the
// answer to the next request. The channel closes the connection instead, whichever reply is late.
TEST_F(ChannelExchange, LateReplyClosesTheConnection) {
  // One late reply per case, moved one request further each time: DESCRIBE, GET, SETUP, SET. The
  // expected requests end with the one whose reply is late, though the script has replies left.
  struct Case {
    const char* name;
    setup_test::ConnectionScript script;
    bool opens;        // OpenChannel gets through
    Strings requests;  // what the device received, all on the one connection
    Strings events;
  };
  const std::string closed = "closed";
  const std::string timedOut = "message: Cannot receive response";
  const Case cases[] = {
      {"describe",
       {Step::late(kDescribeOk), Step::reply(kGetRegistered)},
       false,
       {kFirstDescribe},
       {"connected", closed, timedOut}},
      {"get",
       {Step::reply(kDescribeOk), Step::late(kGetRegistered), Step::reply(kOk)},
       false,
       {kFirstDescribe, kGet},
       {"connected", closed, timedOut}},
      {"setup",
       {Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::late(kOk), Step::reply(kOk),
        Step::reply(kGetRegistered)},
       true,
       {kFirstDescribe, kGet, kSetup},
       {"connected", "settings: not registered", closed, timedOut}},
      {"set",
       {Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::late(kOk),
        Step::reply(kGetRegistered)},
       true,
       {kFirstDescribe, kGet, kSetup, kRegistration},
       {"connected", "settings: not registered", closed, timedOut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view belongs to the fixture and is shared by the cases, so what the previous case left
    // is cleared first.
    view_.events.clear();
    LoopbackPeer peer({c.script});
    ASSERT_TRUE(peer.ok());
    CControlChannel channel(view_, settings(), {5s, 300ms});
    EXPECT_EQ(channel.OpenChannel("127.0.0.1", peer.port_text()), c.opens);
    if (c.opens) {
      EXPECT_EQ(channel.SendRegistration("cam-01"), SetOutcome::Failed);
    }
    EXPECT_FALSE(channel.IsOpen());
    // In the "set" case SETUP had been answered before the time-out, so closing the connection
    // must also clear the flag.
    EXPECT_FALSE(channel.SetupSent());
    // Nothing more can go out on that connection, so the late reply answers nothing.
    EXPECT_FALSE(channel.QuerySettings());
    peer.stop();
    EXPECT_EQ(peer.requests(), c.requests);
    // The query on the closed channel adds the same message in each case, so it is appended here
    // and not repeated in the table.
    Strings expected = c.events;
    expected.push_back("message: Cannot send command");
    EXPECT_EQ(view_.events, expected);
  }
}

// Commas and double quotes separate the items of a command: in a port text or an ID they are
// refused like control characters, and nothing goes out.
TEST_F(ChannelExchange, ItemSeparatorsAreRefusedAndNothingIsSent) {
  const std::string ports =
      "message: The port numbers must not contain a comma or a double quote. Type each port as a number and press "
      "SET again.";
  const std::string id =
      "message: The DDNS ID must not contain a comma or a double quote. Type another ID and press Regist again.";
  // The message is held by reference, so the two strings above must outlive the table.
  const struct {
    const char* http;
    const char* rtsp;
    const char* id;  // null: a port change
    const std::string& message;
  } cases[] = {
      {"80, ip_address=\"10.0.0.9\"", "554", nullptr, ports},
      {"80", "554,", nullptr, ports},
      {"8\"0", "554", nullptr, ports},
      {"80", "\"554\"", nullptr, ports},
      {nullptr, nullptr, "cam,01", id},
      {nullptr, nullptr, "cam\", user_pw=\"x", id},
  };
  // There are replies for the opening only. The refused commands need none, not even for a SETUP.
  LoopbackPeer peer({{Step::reply(kDescribeOk), Step::reply(kGetUnregistered)}});
  ASSERT_TRUE(peer.ok());
  CControlChannel channel(view_, settings());
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id ? c.id : c.http + std::string("/") + c.rtsp);
    view_.events.clear();
    const SetOutcome outcome = c.id ? channel.SendRegistration(c.id) : channel.SendPortChange(c.http, c.rtsp);
    EXPECT_EQ(outcome, SetOutcome::Failed);
    EXPECT_EQ(view_.events, Strings{c.message});
  }
  EXPECT_FALSE(channel.SetupSent());
  channel.CloseChannel();
  peer.stop();
  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kGet})) << "nothing sent";
}

// A reply that never completes ends after the quiet gap instead of the whole reply time-out; a
// reply that comes in pieces with shorter pauses is still read whole.
TEST_F(ChannelExchange, RepliesEndOnAQuietGapAndPiecesAreReadWhole) {
  // Without a Content-Length the head does not say how long the body is, so the channel can tell
  // the end of such a reply only by the silence after it.
  const std::string getHead = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  const std::string ddnsLine =
      "DDNS enable.i=1, server_type.s=\"custom01\", address.s=\"ddns.example.net\", user_id.s=\"cam-01\", "
      "update_time.i=60,\r\n";
  const std::string networkLine = "NETWORK http_port.i=80, rtsp_port.i=554, mac.s=\"00:11:22:33:44:55\",\r\n";
  // The announced length is computed from the two lines, so it stays right when their text is
  // changed.
  const std::string sized =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(ddnsLine.size() + networkLine.size()) +
      "\r\n\r\n";
  const auto pause = 50ms;  // well below the quiet gap
  struct Case {
    const char* name;
    Step get;  // the GET reply
    Step set;  // the SET reply
    SetOutcome outcome;
  };
  // The first three cases vary the SET reply and the other four the GET reply. In the second the
  // device announces 100 bytes but sends a body of 27, and the command still counts as accepted.
  // In the third the status line alone is enough to make it a refusal.
  const Case cases[] = {
      {"set reply without a blank line", Step::reply(getHead + ddnsLine + networkLine),
       Step::reply("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), SetOutcome::Accepted},
      {"set reply short of its announced body", Step::reply(getHead + ddnsLine + networkLine),
       Step::reply("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 100\r\n\r\nCMD_REBOOT result.s=\"ok\",\r\n"),
       SetOutcome::Accepted},
      {"refusal without a blank line", Step::reply(getHead + ddnsLine + networkLine),
       Step::reply("RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 1\r\n"), SetOutcome::Refused},
      {"get body after the head, no length", Step::in_pieces({getHead, ddnsLine + networkLine}, pause),
       Step::reply(kOk), SetOutcome::Accepted},
      {"get body lines apart, no length", Step::in_pieces({getHead + ddnsLine, networkLine}, pause), Step::reply(kOk),
       SetOutcome::Accepted},
      {"get split inside the body",
       Step::in_pieces({sized + ddnsLine.substr(0, 20), ddnsLine.substr(20) + networkLine}, pause), Step::reply(kOk),
       SetOutcome::Accepted},
      {"get split inside the head",
       Step::in_pieces({sized.substr(0, 10), sized.substr(10) + ddnsLine + networkLine}, pause), Step::reply(kOk),
       SetOutcome::Accepted},
  };
  // A long reply time-out, as an operator's slow network may need: none of these replies may
  // cost it.
  const setup::ChannelTimeouts timeouts{5s, 30s};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.events.clear();
    view_.shown.clear();
    LoopbackPeer peer({{Step::reply(kDescribeOk), c.get, Step::reply(kOk), c.set}});
    ASSERT_TRUE(peer.ok());
    CControlChannel channel(view_, settings(), timeouts);
    // The clock covers four replies: DESCRIBE, GET, SETUP and the reboot.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
    EXPECT_EQ(channel.SendReboot(), c.outcome);
    // A few quiet gaps at most; far less than the reply time-out (and than the scripted device's
    // own 10 s wait for a request, after which it closes the connection).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a reply waited for the time-out";
    EXPECT_TRUE(channel.IsOpen());
    channel.CloseChannel();
    peer.stop();
    // A reply ended by the gap counts as received, so no request is repeated.
    EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kGet, kSetup, kReboot}));
    EXPECT_EQ(view_.shown.size(), 1u) << "the GET reply was read whole";
    // The checks below index shown[0], which must exist. Going on with the next case, where an
    // ASSERT would end the test, lets the remaining cases still run.
    if (view_.shown.size() != 1u) continue;
    EXPECT_TRUE(view_.shown[0].registered);
    EXPECT_EQ(view_.shown[0].ddnsUserId, "cam-01");
    EXPECT_EQ(view_.shown[0].httpPort, 80);
    EXPECT_EQ(view_.shown[0].rtspPort, 554);
    EXPECT_EQ(channel.Mac(), "00:11:22:33:44:55");
    Strings events{"connected", "settings: registered"};
    // A refusal adds a message quoting the device's status line, but unlike a time-out it leaves
    // the connection open.
    if (c.outcome == SetOutcome::Refused)
      events.push_back(
          "message: The device refused the command and answered \"RTSP/1.0 451 Parameter Not Understood\". "
          "Nothing more was sent; check the values and try again.");
    EXPECT_EQ(view_.events, events);
  }
}

// A reply cut by the quiet gap whose rest comes later: the rest answers no later request.
TEST_F(ChannelExchange, RestOfACutReplyIsDiscardedBeforeTheNextRequest) {
  LoopbackPeer peer(
      {{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk),
        Step::in_pieces({"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", "Session: 1a2b3c4d\r\n\r\n"}, 600ms), Step::reply(kOk)}});
  ASSERT_TRUE(peer.ok());
  // The third time-out is the quiet gap. At 100 ms it ends the reboot reply after its first piece,
  // as the second follows only 600 ms later.
  CControlChannel channel(view_, settings(), {5s, 5s, 100ms});
  ASSERT_TRUE(channel.OpenChannel("127.0.0.1", peer.port_text()));
  EXPECT_EQ(channel.SendReboot(), SetOutcome::Accepted);  // taken after the gap, before the rest
  // Five sends are awaited: the replies to DESCRIBE, GET and SETUP, and the two pieces of the
  // reboot reply. Without the wait the removal could go out before the rest had arrived, and there
  // would be nothing to discard.
  ASSERT_TRUE(peer.wait_sent(5, 5s)) << "the rest of the reply went out";
  // The leftover "Session" line has no status line. It has to be thrown away before the removal is
  // sent, so that the kOk that follows is read as the answer.
  EXPECT_EQ(channel.SendRemoval(), SetOutcome::Accepted) << "the rest was read as this command's reply";
  channel.CloseChannel();
  peer.stop();
  EXPECT_EQ(peer.requests(), (Strings{kFirstDescribe, kGet, kSetup, kReboot, kRemoval}));
  EXPECT_EQ(view_.events, (Strings{"connected", "settings: not registered"}));
}

}  // namespace
