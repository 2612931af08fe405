// The setup program's control channel against every fault of the device's RTSP port: the
// whole dialog session (connect, log in, read the settings, one SET command, disconnect) ends
// within its bounds with the right messages, and leaves no descriptor or thread behind.
#include <chrono>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/channel/control_channel.h"
#include "tests/e2e/fault_support.h"
#include "tests/setup/channel/recording_view.h"

namespace {

using namespace faults;
using setup::CControlChannel;
using Strings = std::vector<std::string>;

using setup_test::RecordingView;

// What the dialog was told, with each settings entry naming the ports the settings held.
Strings told(const RecordingView& view) {
  Strings out;
  std::size_t shown = 0;
  for (const std::string& e : view.events) {
    if (e.rfind("settings", 0) == 0) {
      const setup::DeviceSettings& s = view.shown.at(shown++);
      out.push_back(std::string("settings") + (s.httpPort ? " http" : "") + (s.rtspPort ? " rtsp" : ""));
    } else {
      out.push_back(e);
    }
  }
  return out;
}

struct ChannelCase {
  std::string label;
  FaultSpec fault;
  bool opened;          // OpenChannel's result
  bool command_sent;    // SendRemoval accepted by the device (only when opened)
  std::string track;    // the event track the DESCRIBE reply gave
  Strings events;       // what the dialog was shown, in order
  Strings notes;        // what the device made of each request
  bool silent = false;  // the device never answers: the session waits out a short reply time-out
};

// The reply time-out of every other session: far longer than a reply on loopback takes, so a
// reply that is only taken when the time-out runs out shows as a session that lasts this long.
constexpr std::chrono::milliseconds kLongReply = 30s;

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.label; }

const ChannelCase kCases[] = {
    {"no_fault",
     {},
     true,
     true,
     "track3",
     {"connected", "settings http rtsp"},
     {"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 200", "EXT_CMD 200"}},
    // A refused login closes the connection with a message naming the settings.
    {"refused_login",
     {devsim::fault::kRtspRefuseLogin, ""},
     false,
     false,
     "",
     {"connected", "closed",
      "message: The device refused the login. Correct DigestUser and DigestPassword in the settings file, then "
      "start Lorimet again and connect."},
     {"DESCRIBE 401", "DESCRIBE 401"}},
    {"never_answers",
     {devsim::fault::kRtspNoAnswer, ""},
     false,
     false,
     "",
     {"connected", "closed", "message: Cannot receive response"},
     {"no answer (fault)"},
     true},
    {"no_challenge",
     {devsim::fault::kRtspNoChallenge, ""},
     true,
     true,
     "track3",
     {"connected", "settings http rtsp"},
     {"DESCRIBE 200", "EXT_CMD 200", "SETUP 200", "EXT_CMD 200"}},
    // The SETUP reply is not examined; the SET that follows is refused, and that is shown.
    {"no_event_track",
     {devsim::fault::kRtspNoEventTrack, ""},
     true,
     false,
     "",
     {"connected", "settings http rtsp",
      "message: The device refused the command and answered \"RTSP/1.0 454 Session Not Found\". Nothing more "
      "was sent; check the values and try again."},
     {"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 404", "EXT_CMD 454"}},
    {"get_omits_ports",
     {devsim::fault::kRtspGetOmit, "http_port,rtsp_port"},
     true,
     true,
     "track3",
     {"connected", "settings"},
     {"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 200", "EXT_CMD 200"}},
    // Every reply in two sends with a pause between: the channel reads each reply whole.
    {"split_reply",
     {devsim::fault::kRtspSplitReply, ""},
     true,
     true,
     "track3",
     {"connected", "settings http rtsp"},
     {"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200", "SETUP 200", "EXT_CMD 200"}},
};

class ChannelFaults : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelFaults, SessionEndsWithTheRightMessagesAndLeavesNothing) {
  const ChannelCase& c = GetParam();
  LeakGuard guard;
  {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
    devsim::DeviceSimConfig cfg;
    cfg.update_port = -1;
    cfg.upgrade_port = -1;
    cfg.http_port = -1;
    small_pacing(cfg);
    c.fault.apply(cfg);
    devsim::DeviceSim dev(cfg);
    std::string error;
    ASSERT_TRUE(dev.start(&error)) << error;

    setup::ChannelSettings settings;
    settings.ddnsDomain = "ddns.example.net";
    RecordingView view;
    const setup::ChannelTimeouts timeouts{2s, c.silent ? 300ms : kLongReply};
    const auto started = std::chrono::steady_clock::now();
    {
      CControlChannel channel(view, settings, timeouts);
      const bool opened = channel.OpenChannel("127.0.0.1", std::to_string(dev.port(devsim::Service::Rtsp)));
      EXPECT_EQ(opened, c.opened);
      EXPECT_EQ(channel.Track(), c.track);
      if (opened) {
        EXPECT_EQ(channel.SendRemoval() == setup::SetOutcome::Accepted, c.command_sent);
      }
      channel.CloseChannel();
      EXPECT_FALSE(channel.IsOpen());
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.silent) {
      // At most five replies, each waited for at most the reply time-out.
      EXPECT_LT(took, 5 * timeouts.reply + 2s);
    } else {
      // Each reply is taken as soon as it is whole: the session ends well inside one time-out.
      EXPECT_LT(took, kLongReply / 3) << "a reply was taken only when its time-out ran out";
    }
    EXPECT_EQ(told(view), c.events);

    // The device noted every request before it would have answered; the last may still be on
    // its way when the channel has given up on it.
    EXPECT_TRUE(dev.wait_for([&] { return dev.journal(devsim::Service::Rtsp).size() >= c.notes.size(); }, 5s));
    Strings notes;
    for (const auto& e : dev.journal(devsim::Service::Rtsp)) notes.push_back(e.note);
    EXPECT_EQ(notes, c.notes);
    dev.stop();
    platform::SocketLayer::stop();
  }
  guard.expect_back();
}

INSTANTIATE_TEST_SUITE_P(Rtsp, ChannelFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param.label); });

}  // namespace

std::vector<std::string> faults::channel_faults() {
  std::vector<std::string> names;
  for (const ChannelCase& c : kCases) names.push_back(c.fault.name());
  return names;
}
