// The setup dialog's behaviour, tested once for both views: CLorimetDlgCore with a recording view,
// driven as an operator drives the dialog (texts typed into the edits, clicks, Enter, Close),
// against a simulated device (embedded on Linux, devsim-host under wine) or a scripted device on
// loopback. Each scenario is a row of steps: what the operator does, then the messages shown,
// what the device received, the controls as the state table describes them, and whether the
// connection is open. Every step also keeps the rules that hold in every state: the wait cursor
// is off again and no message was read under it, the address and port stay as typed, Close,
// Connect and the two edits stay usable, the OK button stays hidden.
#include <gtest/gtest.h>

#include <devsim/device_sim.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/dialog/dialog_core.h"
#include "setup/dialog/settings_file.h"
#include "tests/common/loopback.h"
#include "tests/setup/channel/loopback_peer.h"
#include "tests/setup/channel/scripted_texts.h"
#include "tests/setup/dialog/core/recording_dialog_view.h"
#include "tests/setup/rtsp_journal.h"

using namespace std::chrono_literals;
using setup_test::Step;
using Texts = std::vector<std::string>;

namespace {

namespace texts = setup_test::texts;

const char* const kDomain = "ddns.example.net";
const char* const kSettingsFile = "/home/operator/.config/lorimet/lorimet.ini";

// The reply time-out of most scenarios: far longer than a reply on loopback takes, so a reply
// that is only taken when the time-out runs out shows as a step that lasts this long.
constexpr std::chrono::milliseconds kLongReply = 30s;
constexpr std::chrono::milliseconds kStepBound = 10s;

// ---- what the operator does ----

struct Input {
  enum class Kind { Type, Click, Enter, Close } kind;
  int id = 0;
  std::string text;  // typed; "{address}", "{port}" and "{closed}" stand for the device's values
};
Input Type(int id, std::string text) { return {Input::Kind::Type, id, std::move(text)}; }
Input Click(int id) { return {Input::Kind::Click, id, {}}; }
const Input kEnter{Input::Kind::Enter, 0, {}};  // the OK command: Enter in an edit
const Input kClose{Input::Kind::Close, 0, {}};  // Close, Escape or the close box
std::vector<Input> Connect() { return {Type(1000, "{address}"), Type(1001, "{port}"), Click(1002)}; }

// ---- what the dialog shows ----

// The controls that change with the state. In texts, "{http}" and "{rtsp}" stand for the ports
// the simulated device reports.
struct Controls {
  std::string caption;  // 1002
  bool idEnabled;       // 1003
  std::string id;
  bool regist;         // 1005
  bool remove;         // 1006
  std::string status;  // 1007
  bool ports;          // 1008, 1009, 1010 enabled
  std::string http;    // 1008
  std::string rtsp;    // 1009
};
const Controls kDisconnected{"Connect", false, "", false, false, "", false, "", ""};
const Controls kNotRead{"Disconnect", false, "", false, false, "", false, "", ""};
Controls Unregistered(std::string http = "{http}", std::string rtsp = "{rtsp}") {
  return {"Disconnect", true, "", true, false, "설정 않됨", true, std::move(http), std::move(rtsp)};
}
Controls Registered(const std::string& id, const std::string& address, std::string http = "{http}",
                    std::string rtsp = "{rtsp}") {
  return {"Disconnect", false, id, false, true, "http://" + id + "." + address, true, std::move(http), std::move(rtsp)};
}

// ---- the device ----

struct Device {
  enum class Kind { None, Simulated, Scripted } kind = Kind::None;
  devsim::DeviceSimConfig sim;                       // Simulated
  std::vector<setup_test::ConnectionScript> script;  // Scripted: one script per connection
};
Device Simulated(devsim::DeviceSimConfig cfg = {}) { return {Device::Kind::Simulated, std::move(cfg), {}}; }
Device Scripted(std::vector<setup_test::ConnectionScript> script) {
  return {Device::Kind::Scripted, {}, std::move(script)};
}

// One step: the operator's input, then what must hold.
struct Check {
  std::vector<Input> input;
  Texts messages;                 // every message shown, in order
  Texts sent;                     // simulated device: its journal notes; scripted: the requests exactly
  std::optional<Controls> shows;  // the controls afterwards
  std::optional<bool> open;       // the connection afterwards
  bool rebooted = false;          // the simulated device rebooted
};

struct Scenario {
  const char* name;
  Device device;
  std::vector<Check> steps;
  std::string domain = kDomain;
  setup::ChannelTimeouts timeouts{5000ms, kLongReply};
  // The settings file the program reads; none: the settings are the defaults, with `domain`.
  const char* settingsFile = nullptr;
};

// Test names carry the scenario's name; that is all a failure needs to print of it.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// ---- the scripted device's texts ----

const std::string kGetOmitRtsp =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=0, server_type.s=\"custom01\", address.s=\"\", user_id.s=\"\", "
    "update_time.i=0,\r\nNETWORK http_port.i=81, mac.s=\"00:1C:63:00:00:02\"\r\n";
const std::string kGetOmitMac =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=0, server_type.s=\"custom01\", address.s=\"\", user_id.s=\"\", "
    "update_time.i=0,\r\nNETWORK http_port.i=81, rtsp_port.i=555,\r\n";
const std::string kGetOmitUserId =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=1, server_type.s=\"custom01\", address.s=\"ddns.example.org\", "
    "update_time.i=60,\r\nNETWORK http_port.i=81, rtsp_port.i=555, mac.s=\"00:1C:63:00:00:02\"\r\n";
const std::string kPortChange80 =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=554, http_port=80\r\n\r\n";
std::string Refusal(const std::string& statusLine) { return statusLine + "\r\nCSeq: 1\r\n\r\n"; }

const char* const kBadId = "Name is only allowed alphabet or numberic or - and 3 more characters";
const char* const kEnterAddress = "주소 또는 포트 번호를 입력하십시오.";
const char* const kPortSeparators =
    "The port numbers must not contain a comma or a double quote. Type each port as a number and press SET again.";
const char* const kNoMac =
    "The device has not reported its MAC address, which is the password of the registration, so nothing was sent. "
    "Disconnect, connect again to read the device's settings, then press Regist again.";

// The message of a command the device refused, for the status line the device sent.
std::string RefusedMessage(const std::string& shown) {
  return "The device refused the command and answered \"" + shown +
         "\". Nothing more was sent; check the values and try again.";
}

devsim::DeviceSimConfig RegisteredSim(const char* id, const char* address) {
  devsim::DeviceSimConfig cfg;
  cfg.ddns.enable = 1;
  cfg.ddns.address = address;
  cfg.ddns.user_id = id;
  cfg.ddns.dns_name = std::string(id) + "." + address;
  cfg.ddns.update_time = 60;
  return cfg;
}

devsim::DeviceSimConfig FaultySim(const devsim::Fault& fault) {
  devsim::DeviceSimConfig cfg;
  cfg.faults[fault] = "";
  return cfg;
}

devsim::DeviceSimConfig SimWithAccount(const char* user, const char* password) {
  devsim::DeviceSimConfig cfg;
  cfg.rtsp_account = {user, password};
  return cfg;
}

// A refused command: the scripted device answers it with `status`; the message shows `shown`,
// nothing more is sent, the controls stay, and Regist and Delete still read the settings.
Scenario RefusedCommand(const char* name, int button, const std::string& status, const std::string& shown) {
  using namespace texts;
  const bool registered = button == 1006;
  setup_test::ConnectionScript script{Step::reply(kDescribeOk),
                                      Step::reply(registered ? kGetRegistered : kGetUnregistered), Step::reply(kOk)};
  std::vector<Input> input{Click(button)};
  Texts sent;
  switch (button) {
    case 1005:
      input.insert(input.begin(), Type(1003, "cam-01"));
      script.insert(script.end(), {Step::reply(status), Step::reply(kGetUnregistered)});
      sent = {kSetup, kRegistration, kGet};
      break;
    case 1006:
      script.insert(script.end(), {Step::reply(status), Step::reply(kGetRegistered)});
      sent = {kSetup, kRemoval, kGet};
      break;
    default:
      script.push_back(Step::reply(status));
      sent = {kSetup, kPortChange80};
      break;
  }
  // The settings read after a refused Regist or Delete show the device unchanged.
  const Controls device = registered ? Registered("cam-01", kDomain, "80", "554") : Unregistered("80", "554");
  return {
      name,
      Scripted({script}),
      {{Connect(), {}, {kFirstDescribe, kGet}, device, true}, {input, {RefusedMessage(shown)}, sent, device, true}}};
}

// A refused reboot after an accepted port change.
Scenario RefusedReboot(const char* name, const std::string& status, const std::string& shown) {
  using namespace texts;
  return {
      name,
      Scripted({{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::reply(kOk),
                 Step::reply(status)}}),
      {{Connect(), {}, {kFirstDescribe, kGet}, Unregistered("80", "554"), true},
       {{Click(1010)}, {RefusedMessage(shown)}, {kSetup, kPortChange80, kReboot}, Unregistered("80", "554"), true}}};
}

// A second connection to a device whose GET reply lacks some values: nothing the first
// connection's device reported is shown for it or sent to it.
Scenario NothingCarriedOver(const char* name, const std::string& secondGet, const Controls& shown, bool registTried) {
  using namespace texts;
  Scenario s{name,
             Scripted({{Step::reply(kDescribeOk), Step::reply(kGetRegistered)},
                       {Step::reply(kDescribeOk), Step::reply(secondGet)}}),
             {{Connect(), {}, {kFirstDescribe, kGet}, Registered("cam-01", kDomain, "80", "554"), true},
              {{Click(1002)}, {}, {}, kDisconnected, false},
              {{Click(1002)}, {}, {kFirstDescribe, kGet}, shown, true}}};
  if (registTried) {
    Controls typed = shown;
    typed.id = "cam-02";
    s.steps.push_back({{Type(1003, "cam-02"), Click(1005)}, {kNoMac}, {}, typed, true});
  }
  return s;
}

std::vector<Scenario> Scenarios() {
  using namespace texts;
  const std::string refusedLogin =
      std::string("The device refused the login. Correct DigestUser and DigestPassword in ") + kSettingsFile +
      ", then start Lorimet again and connect.";
  const Texts login{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200"};
  const Texts setThenGet{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"};

  std::vector<Scenario> all = {
      // ---- the main flows against a simulated device ----
      {"ConnectShowsAnUnregisteredDeviceAndDisconnectReturnsToTheStart",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true}, {{Click(1002)}, {}, {}, kDisconnected, false}}},
      {"RegisteredDeviceShowsItsNameAndDeleteRemovesIt",
       Simulated(RegisteredSim("cam-07", "ddns.example.org")),
       {{Connect(), {}, login, Registered("cam-07", "ddns.example.org"), true},
        {{Click(1006)}, {}, setThenGet, Unregistered(), true}}},
      {"RegistSendsOneSetThenOneGetAndTheNextCommandNoSetup",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true},
        {{Type(1003, "Cam-01"), Click(1005)}, {}, setThenGet, Registered("Cam-01", kDomain), true},
        {{Click(1006)}, {}, {"EXT_CMD 200", "EXT_CMD 200"}, Unregistered(), true}}},
      {"PortChangeRebootsTheDeviceAndDisconnects",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true},
        {{Click(1010)}, {"System Reboot..."}, setThenGet, kDisconnected, false, true}}},
      // A password read from the settings file reaches the digest whole, whatever it holds.
      {"PasswordFromTheSettingsFileLogsInWhole",
       Simulated(SimWithAccount("op#1;x", "ab;cd#e,f=g\"h\\i j 비밀")),
       {{Connect(), {}, login, Unregistered(), true}},
       kDomain,
       {5000ms, kLongReply},
       "DigestUser=op#1;x\nDigestPassword=ab;cd#e,f=g\"h\\i j 비밀\nDdnsDomain=ddns.example.net\n"},
      {"EnterDoesNothingAndCloseEndsTheDialogAndTheConnection",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true},
        {{Type(1003, "cam-01"), kEnter, kEnter}, {}, {}, std::nullopt, true},
        {{kClose}, {}, {}, std::nullopt, false}}},

      // ---- the operator's input: refused with a message, nothing sent, the connection kept ----
      {"InputRefusalsSendNothing",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true},
        {{Type(1003, ""), Click(1005)}, {"Empty ID."}, {}, std::nullopt, true},
        {{Type(1003, "ab"), Click(1005)}, {kBadId}, {}, std::nullopt, true},
        {{Type(1003, "cam 01"), Click(1005)}, {kBadId}, {}, std::nullopt, true},
        {{Type(1003, "cam_01"), Click(1005)}, {kBadId}, {}, std::nullopt, true},
        {{Type(1003, "kamera-é"), Click(1005)}, {kBadId}, {}, std::nullopt, true},
        {{Type(1003, "카메라01"), Click(1005)}, {kBadId}, {}, std::nullopt, true},
        {{Type(1008, ""), Type(1009, "554"), Click(1010)}, {"Enter the Http Port."}, {}, std::nullopt, true},
        {{Type(1008, ""), Type(1009, ""), Click(1010)}, {"Enter the Http Port."}, {}, std::nullopt, true},
        {{Type(1008, "80"), Type(1009, "55"), Click(1010)},
         {"The RTSP Port needs at least three characters."},
         {},
         std::nullopt,
         true},
        {{Type(1008, "80"), Type(1009, ""), Click(1010)},
         {"The RTSP Port needs at least three characters."},
         {},
         std::nullopt,
         true},
        // Characters, not bytes: two Korean characters are six bytes.
        {{Type(1008, "80"), Type(1009, "가나"), Click(1010)},
         {"The RTSP Port needs at least three characters."},
         {},
         std::nullopt,
         true},
        // A comma or a double quote would add items to the command.
        {{Type(1008, "80, ip_address=\"10.0.0.9\""), Type(1009, "554"), Click(1010)},
         {kPortSeparators},
         {},
         std::nullopt,
         true},
        {{Type(1008, "80"), Type(1009, "554, http_port=81"), Click(1010)}, {kPortSeparators}, {}, std::nullopt, true},
        {{Type(1008, "8\"0"), Type(1009, "554"), Click(1010)}, {kPortSeparators}, {}, std::nullopt, true},
        {{Type(1008, "80"), Type(1009, "554\x01"), Click(1010)},
         {"The port numbers must not contain control characters."},
         {},
         std::nullopt,
         true},
        // An emptied address or port refuses a disconnect too.
        {{Type(1000, ""), Click(1002)}, {kEnterAddress}, {}, std::nullopt, true},
        {{Type(1000, "{address}"), Type(1001, ""), Click(1002)}, {kEnterAddress}, {}, std::nullopt, true},
        // The connection still works.
        {{Type(1001, "{port}"), Type(1003, "cam-02"), Click(1005)},
         {},
         setThenGet,
         Registered("cam-02", kDomain),
         true}}},
      {"ConnectRefusesAnEmptyAddressOrPort",
       Simulated(),
       {{{Type(1000, ""), Type(1001, "554"), Click(1002)}, {kEnterAddress}, {}, kDisconnected, false},
        {{Type(1000, "{address}"), Type(1001, ""), Click(1002)}, {kEnterAddress}, {}, kDisconnected, false},
        {{Type(1000, ""), Type(1001, ""), Click(1002)}, {kEnterAddress}, {}, kDisconnected, false}}},
      {"RegistWithoutADomainNamesTheSettingAndTheFile",
       Simulated(),
       {{Connect(), {}, login, Unregistered(), true},
        {{Type(1003, "cam-01"), Click(1005)},
         {std::string("The DDNS domain is not configured, so no name can be registered. Set DdnsDomain (the domain "
                      "of the dynamic-DNS service) in ") +
          kSettingsFile + " and start Lorimet again."},
         {},
         std::nullopt,
         true}},
       ""},

      // ---- failures ----
      {"RefusedConnectionKeepsConnect",
       Device{},
       {{{Type(1000, "127.0.0.1"), Type(1001, "{closed}"), Click(1002)},
         {"Cannot connect to server"},
         {},
         kDisconnected,
         false},
        {{Type(1000, "localhost"), Type(1001, "554"), Click(1002)},
         {"Cannot connect to server"},
         {},
         kDisconnected,
         false},
        {{Type(1000, "127.0.0.1"), Type(1001, "port"), Click(1002)},
         {"Cannot connect to server"},
         {},
         kDisconnected,
         false}}},
      {"RefusedLoginNamesTheSettingsAndDisconnects",
       Simulated(FaultySim(devsim::fault::kRtspRefuseLogin)),
       {{Connect(), {refusedLogin}, {"DESCRIBE 401", "DESCRIBE 401"}, kDisconnected, false}}},
      {"WrongPasswordNamesTheSettingsAndDisconnects",
       Simulated(SimWithAccount("root", "other")),
       {{Connect(), {refusedLogin}, {"DESCRIBE 401", "DESCRIBE 401"}, kDisconnected, false}}},
      {"NoReplyInTimeDisconnects",
       Simulated(FaultySim(devsim::fault::kRtspNoAnswer)),
       {{Connect(), {"Cannot receive response"}, {"no answer (fault)"}, kDisconnected, false}},
       kDomain,
       {2000ms, 500ms}},
      {"FailureAfterConnectingKeepsDisconnect",
       Scripted({{Step::close()}}),
       {{Connect(), {"Cannot receive response"}, {kFirstDescribe}, kNotRead, true},
        {{Click(1002)}, {}, {}, kDisconnected, false}}},
      // The device answers the registration late, and then every request one behind: the dialog
      // disconnects on the time-out instead of showing those answers, and a new connection shows
      // what the device holds.
      {"LateReplyDisconnectsAndTheNextConnectionShowsTheDevice",
       Scripted({{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk), Step::late(kOk),
                  Step::reply(kGetRegistered)},
                 {Step::reply(kDescribeOk), Step::reply(kGetRegistered)}}),
       {{Connect(), {}, {kFirstDescribe, kGet}, Unregistered("80", "554"), true},
        {{Type(1003, "cam-01"), Click(1005)},
         {"Cannot receive response"},
         {kSetup, kRegistration},
         kDisconnected,
         false},
        {{Click(1002)}, {}, {kFirstDescribe, kGet}, Registered("cam-01", kDomain, "80", "554"), true}},
       kDomain,
       {2000ms, 300ms}},

      // ---- nothing of one device reaches another ----
      NothingCarriedOver("NothingCarriedOverWithoutRtspPort", kGetOmitRtsp,
                         {"Disconnect", true, "", true, false, "설정 않됨", true, "81", ""}, true),
      NothingCarriedOver("NothingCarriedOverWithoutMac", kGetOmitMac,
                         {"Disconnect", true, "", true, false, "설정 않됨", true, "81", "555"}, true),
      NothingCarriedOver("NothingCarriedOverWithoutUserId", kGetOmitUserId,
                         {"Disconnect", false, "", false, true, "http://.ddns.example.org", true, "81", "555"}, false),

      // ---- commands the device refuses: any status but 200 ----
      RefusedCommand("RefusedRegist451", 1005, Refusal("RTSP/1.0 451 Parameter Not Understood"),
                     "RTSP/1.0 451 Parameter Not Understood"),
      RefusedCommand("RefusedDelete454", 1006, Refusal("RTSP/1.0 454 Session Not Found"),
                     "RTSP/1.0 454 Session Not Found"),
      RefusedCommand("RefusedPortChange451", 1010, Refusal("RTSP/1.0 451 Parameter Not Understood"),
                     "RTSP/1.0 451 Parameter Not Understood"),
      RefusedCommand("RefusedPortChange302", 1010, Refusal("RTSP/1.0 302 Moved Temporarily"),
                     "RTSP/1.0 302 Moved Temporarily"),
      RefusedCommand("RefusedRegist201", 1005, Refusal("RTSP/1.0 201 Created"), "RTSP/1.0 201 Created"),
      RefusedReboot("RefusedReboot500", Refusal("RTSP/1.0 500 Internal Server Error"),
                    "RTSP/1.0 500 Internal Server Error"),
      // Status lines that give no status: no answer to take as an acceptance.
      RefusedReboot("RefusedRebootUnreadableStatus", Refusal("RTSP/1.0 OK"), "RTSP/1.0 OK"),
      RefusedReboot("RefusedRebootStatusWithoutBlank", Refusal("RTSP/1.0 200OK"), "RTSP/1.0 200OK"),
      RefusedReboot("RefusedRebootLongStatus", Refusal("RTSP/1.0 2000 OK"), "RTSP/1.0 2000 OK"),
      RefusedReboot("RefusedRebootNoStatusLine", "\r\nCSeq: 1\r\n\r\n", ""),
      // The device's own words are shown as they came, but for control characters; text beyond
      // ASCII (here UTF-8, and bytes of another code page) is kept.
      RefusedCommand("RefusedDeleteNonAsciiStatus", 1006, Refusal("RTSP/1.0 451 Paramètre non compris"),
                     "RTSP/1.0 451 Paramètre non compris"),
      RefusedCommand("RefusedDeleteCodePage949Status", 1006, Refusal("RTSP/1.0 451 \xC6\xC4\xB6\xF3\xB9\xCC\xC5\xCD"),
                     "RTSP/1.0 451 \xC6\xC4\xB6\xF3\xB9\xCC\xC5\xCD"),
      RefusedCommand("RefusedDeleteControlCharacters", 1006, Refusal("RTSP/1.0 451 Bad\tValue\x7F\x1B[2J"),
                     "RTSP/1.0 451 Bad?Value??[2J"),
      RefusedCommand("RefusedDeleteLongStatus", 1006, Refusal("RTSP/1.0 451 " + std::string(300, 'x')),
                     "RTSP/1.0 451 " + std::string(187, 'x')),
  };
  return all;
}

// ---- the harness ----

class DialogBehaviour : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(1, 1), nullptr), 0);
  }
  void TearDown() override {
    m_core.reset();
    if (m_peer) m_peer->stop();
    if (m_sim) m_sim->stop();
    platform::SocketLayer::stop();
  }

  void StartDevice(const Device& device) {
    switch (device.kind) {
      case Device::Kind::None: break;
      case Device::Kind::Simulated: {
        devsim::DeviceSimConfig cfg = device.sim;
        cfg.update_port = -1;
        cfg.upgrade_port = -1;
        cfg.reboot_delay_ms = 100;
        m_sim = std::make_unique<devsim::DeviceSim>(cfg);
        std::string error;
        ASSERT_TRUE(m_sim->start(&error)) << error;
        m_values["{address}"] = m_sim->address();
        m_values["{port}"] = std::to_string(m_sim->port(devsim::Service::Rtsp));
        m_values["{http}"] = std::to_string(m_sim->port(devsim::Service::Http));
        m_values["{rtsp}"] = m_values["{port}"];
        break;
      }
      case Device::Kind::Scripted:
        m_peer = std::make_unique<setup_test::LoopbackPeer>(device.script);
        ASSERT_TRUE(m_peer->ok());
        m_values["{address}"] = "127.0.0.1";
        m_values["{port}"] = m_peer->port_text();
        break;
    }
    m_values["{closed}"] = std::to_string(loopback::closed_port());
  }

  std::string Resolve(const std::string& text) const {
    const auto found = m_values.find(text);
    return found == m_values.end() ? text : found->second;
  }

  void Do(const Input& in) {
    switch (in.kind) {
      case Input::Kind::Type:
        ASSERT_TRUE(m_view.controls[in.id].enabled) << "edit " << in.id << " is disabled";
        m_view.controls[in.id].text = Resolve(in.text);
        m_typed[in.id] = m_view.controls[in.id].text;
        break;
      case Input::Kind::Click: {
        ASSERT_TRUE(m_view.controls[in.id].enabled) << "button " << in.id << " is disabled";
        switch (in.id) {
          case 1002: m_core->OnConnect(); break;
          case 1005: m_core->OnRegist(); break;
          case 1006: m_core->OnDelete(); break;
          case 1010: m_core->OnSetPorts(); break;
          default: FAIL() << "no button " << in.id;
        }
        break;
      }
      case Input::Kind::Enter: m_core->OnOK(); break;
      case Input::Kind::Close: m_core->OnCancel(); break;
    }
  }

  // What the device received since the last look.
  Texts Sent(std::size_t expected) {
    Texts sent;
    if (m_sim) {
      // Each request is noted once the device has answered it (or given it up).
      m_sim->wait_for([&] { return m_sim->journal(devsim::Service::Rtsp).size() >= expected; }, kStepBound);
      sent = testsetup::TakeRtspJournal(*m_sim).notes;
    } else if (m_peer) {
      m_peer->wait_received(m_peerSeen + expected, kStepBound);
      const Texts all = m_peer->requests();
      sent.assign(all.begin() + static_cast<std::ptrdiff_t>(m_peerSeen), all.end());
      m_peerSeen = all.size();
    }
    return sent;
  }

  void ExpectControls(const Controls& c) {
    const auto text = [&](int id) { return m_view.controls[id].text; };
    const auto enabled = [&](int id) { return m_view.controls[id].enabled; };
    EXPECT_EQ(text(1002), c.caption);
    EXPECT_EQ(enabled(1003), c.idEnabled);
    EXPECT_EQ(text(1003), c.id);
    EXPECT_EQ(enabled(1005), c.regist);
    EXPECT_EQ(enabled(1006), c.remove);
    EXPECT_EQ(text(1007), c.status);
    for (int id : {1008, 1009, 1010}) EXPECT_EQ(enabled(id), c.ports) << id;
    EXPECT_EQ(text(1008), Resolve(c.http));
    EXPECT_EQ(text(1009), Resolve(c.rtsp));
  }

  // What holds after every step, whatever the state.
  void ExpectEveryStateRules(const std::string& captionBefore) {
    EXPECT_FALSE(m_view.waitCursor) << "the wait cursor was left on";
    for (const auto& m : m_view.messages) EXPECT_FALSE(m.waitCursor) << "read under the wait cursor: " << m.text;
    for (const auto& p : m_view.painted) EXPECT_TRUE(p.waitCursor) << "painted at once while not busy: " << p.id;
    // A connection made: the new caption shows at once, under the wait cursor, while the
    // exchanges that follow still hold the thread.
    if (captionBefore == "Connect" && m_view.controls[1002].text == "Disconnect") {
      ASSERT_FALSE(m_view.painted.empty()) << "the caption was not painted while the thread was busy";
      EXPECT_EQ(m_view.painted.front().id, 1002);
      EXPECT_EQ(m_view.painted.front().text, "Disconnect");
    }
    EXPECT_EQ(m_view.controls[1000].text, m_typed[1000]) << "the address stays as typed";
    EXPECT_EQ(m_view.controls[1001].text, m_typed[1001]) << "the port stays as typed";
    for (int id : {2, 1000, 1001, 1002}) EXPECT_TRUE(m_view.controls[id].enabled) << id << " stays usable";
    EXPECT_FALSE(m_view.controls[1].shown) << "the OK button stays hidden";
  }

  // The start state: the port "554", the address empty, only Close, Connect and the two edits
  // usable, the OK button hidden.
  void ExpectStartState() {
    EXPECT_EQ(m_view.controls[1001].text, "554");
    EXPECT_EQ(m_view.controls[1000].text, "");
    std::vector<int> usable;
    for (const setup::TemplateControl& t : setup::LorimetTemplate().controls) {
      const bool operable = t.kind == setup::ControlKind::PushButton || t.kind == setup::ControlKind::Edit;
      if (operable && m_view.controls[t.id].enabled && m_view.controls[t.id].shown) usable.push_back(t.id);
    }
    EXPECT_EQ(usable, (std::vector<int>{2, 1000, 1001, 1002})) << "in tab order";
    ExpectControls(kDisconnected);
    EXPECT_FALSE(m_core->Channel().IsOpen());
    m_typed = {{1000, ""}, {1001, "554"}};
  }

  void Run(const Scenario& s) {
    ASSERT_NO_FATAL_FAILURE(StartDevice(s.device));
    setup::ChannelSettings settings;
    settings.ddnsDomain = s.domain;
    settings.file = kSettingsFile;
    if (s.settingsFile != nullptr) {
      const std::filesystem::path file =
          std::filesystem::temp_directory_path() / ("lorimet-behaviour-" + std::string(s.name) + ".ini");
      std::ofstream(file, std::ios::binary) << s.settingsFile;
      settings = setup::LoadSettings(file.string());
      std::filesystem::remove(file);
    }
    m_core = std::make_unique<setup::CLorimetDlgCore>(m_view, settings, s.timeouts);
    m_core->OnInitDialog();
    ExpectStartState();
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Check& step = s.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      m_view.Clear();
      const std::string captionBefore = m_view.controls[1002].text;
      const auto started = std::chrono::steady_clock::now();
      for (const Input& in : step.input) ASSERT_NO_FATAL_FAILURE(Do(in));
      EXPECT_LT(std::chrono::steady_clock::now() - started, kStepBound)
          << "a reply was taken only when its time-out ran out";
      EXPECT_EQ(m_view.Texts(), step.messages);
      EXPECT_EQ(Sent(step.sent.size()), step.sent);
      if (step.shows) ExpectControls(*step.shows);
      if (step.open) {
        EXPECT_EQ(m_core->Channel().IsOpen(), *step.open);
      }
      if (step.rebooted) {
        EXPECT_TRUE(m_sim->wait_for([&] { return m_sim->state().boots >= 2; }, kStepBound)) << "the device rebooted";
      }
      ExpectEveryStateRules(captionBefore);
      const bool closed = std::any_of(step.input.begin(), step.input.end(),
                                      [](const Input& in) { return in.kind == Input::Kind::Close; });
      EXPECT_EQ(m_view.ended, closed ? 1 : 0) << "the dialog ends on Close, Escape or the close box only";
    }
  }

  dialog_test::RecordingDialogView m_view;
  std::unique_ptr<setup::CLorimetDlgCore> m_core;
  std::unique_ptr<devsim::DeviceSim> m_sim;
  std::unique_ptr<setup_test::LoopbackPeer> m_peer;
  std::size_t m_peerSeen = 0;
  std::map<std::string, std::string> m_values;
  std::map<int, std::string> m_typed;  // what the operator typed into the address and port
};

TEST_P(DialogBehaviour, Scenario) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Dialog, DialogBehaviour, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
