// The dialog against a simulated device on loopback, driven by clicks and typed text: every
// state of the dialog, what goes to the device for each command, the operator's input checks
// and the failures. Screenshots of the four states land in the test's working folder.
#include <gtest/gtest.h>

#include <devsim/device_sim.h>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/qt/lorimet_settings.h"
#include "tests/common/qt_environment.h"
#include "tests/setup/channel/loopback_peer.h"
#include "tests/setup/channel/scripted_texts.h"
#include "tests/setup/rtsp_journal.h"

using devsim::Service;
using dialog_test::MessageRecorder;
using setup::CLorimetDlg;
using namespace std::chrono_literals;

namespace {

// The Korean texts and the accented id in this file are UTF-8 in the source; read as Latin-1, each
// of their bytes would become a character of its own.
QString U(const char* text) { return QString::fromUtf8(text); }

const char* const kMac = "00:1C:63:5A:0E:21";  // the simulator's MAC text
const char* const kDomain = "ddns.example.net";

// The dialog's reply time-out: far longer than a reply on loopback takes, so a reply that is
// only taken when the time-out runs out shows as a click that lasts this long.
constexpr std::chrono::milliseconds kLongReply = 30s;

// Only the reply time-out is replaced; whatever else the struct holds keeps its default.
setup::ChannelTimeouts LongReplyTimeouts() {
  setup::ChannelTimeouts timeouts;
  timeouts.reply = kLongReply;
  return timeouts;
}

// What the state table says about the controls that change.
struct Controls {
  // The helpers and test tables below fill these fields by position, so a new order here must be
  // carried into each of those lists.
  QString caption;  // 1002
  bool idEnabled;   // 1003
  QString id;
  bool regist;     // 1005
  bool remove;     // 1006
  QString status;  // 1007
  // One flag stands for three controls, because ExpectControls() checks both port edits and the
  // SET button against it.
  bool ports;      // 1008, 1009, 1010 enabled
  QString http;    // 1008
  QString rtsp;    // 1009
};

// The fixture holds one simulator and one dialog at a time, both made on demand, so a test can
// prepare the device first or swap the dialog halfway. Tests with a scripted peer leave the
// simulator out altogether.
class DialogOnDevice : public ::testing::Test {
 protected:
  // App() comes first because Qt needs its application object before a widget is built. The start
  // of the socket layer is paired with the stop in TearDown().
  void SetUp() override {
    dialog_test::App();
    ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0);
  }
  // The order matters: the dialog goes first, while the device and the socket layer it may still
  // be using are there. The simulator is tested for null because some tests never start one. The
  // cursor is checked last, so a wait cursor left on at any point of the test, closing included,
  // is found.
  void TearDown() override {
    m_dlg.reset();
    if (m_sim) m_sim->stop();
    m_sim.reset();
    platform::SocketLayer::stop();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor was left on";
  }

  // The config is taken by value, so the settings forced here do not reach the caller's copy. The
  // short reboot delay keeps a restart well inside the five seconds that the port change test
  // waits for it.
  void StartDevice(devsim::DeviceSimConfig cfg = {}) {
    cfg.update_port = -1;
    cfg.upgrade_port = -1;
    cfg.reboot_delay_ms = 100;
    m_sim = std::make_unique<devsim::DeviceSim>(cfg);
    std::string error;
    ASSERT_TRUE(m_sim->start(&error)) << error;
  }

  // The settings are built in memory and this helper reads no file; the path is there because
  // messages quote it. Assigning to m_dlg builds the new dialog before the old one is destroyed,
  // so tests that reopen it reset m_dlg first. The wait makes sure that the window is really
  // showing before input is sent to it.
  void OpenDialog(const char* domain = kDomain, setup::ChannelTimeouts timeouts = LongReplyTimeouts()) {
    setup::LorimetSettings settings;
    settings.channel.ddnsDomain = domain;
    settings.file = QStringLiteral("/home/operator/.config/lorimet/lorimet.ini");
    m_dlg = std::make_unique<CLorimetDlg>(settings, timeouts);
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  }

  // The cast gives null when the id belongs to another kind of control, and callers use the result
  // unchecked. An id passed here must therefore be one of the edits, and likewise a button for
  // Button().
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(m_dlg->GetDlgItem(id)); }
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(m_dlg->GetDlgItem(id)); }
  QString Status() const { return qobject_cast<QLabel*>(m_dlg->GetDlgItem(1007))->text(); }

  // Replaces the text of an edit as an operator would: select all, delete, type.
  void Type(int id, const QString& text) {
    QLineEdit* e = Edit(id);
    ASSERT_TRUE(e->isEnabled()) << "edit " << id << " is disabled";
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Backspace);
    // One character at 0x80 or above sends the whole text through insert(): "kamera-é" goes in as
    // one piece, while "cam_01" is typed key by key. An empty text counts as ASCII and types
    // nothing, which leaves the edit cleared.
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) QTest::keyClicks(e, text);
    else e->insert(text);  // as an input method would deliver it
    // Later checks rely on the exact text, so an edit that dropped or changed a character must
    // show here and not as a puzzling message after the click.
    ASSERT_EQ(e->text(), text);
  }
  // A click runs its exchanges on this thread. Each reply is taken as soon as it is whole, so
  // the click ends well inside one reply time-out.
  void Click(int id) {
    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(Button(id), Qt::LeftButton);
    // The bound is 30 s / 3 = 10 s: one reply that waits for the long time-out breaks it, while a
    // slow machine still has plenty of room. It stays 10 s for dialogs opened with short
    // time-outs, so the time-outs those tests provoke on purpose pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLongReply / 3)
        << "button " << id << ": a reply was taken only when its time-out ran out";
  }

  // Needs StartDevice() first, since address and port are asked of the running simulator.
  void Connect() { ConnectTo(m_sim->address(), m_sim->port(Service::Rtsp)); }
  // Button 1002 is a toggle, so this must be called on a disconnected dialog; on a connected one
  // the same click would disconnect.
  void ConnectTo(const std::string& address, int port) {
    Type(1000, QString::fromStdString(address));
    Type(1001, QString::number(port));
    Click(1002);
  }

  QString HttpPort() const { return QString::number(m_sim->port(Service::Http)); }
  QString RtspPort() const { return QString::number(m_sim->port(Service::Rtsp)); }

  // Address and port are not part of this state, because they stay as typed after a disconnect.
  Controls Disconnected() const { return {"Connect", false, "", false, false, "", false, "", ""}; }
  // Connected, but no settings were read: only the caption differs from Disconnected().
  Controls NotRead() const { return {"Disconnect", false, "", false, false, "", false, "", ""}; }
  Controls Unregistered() const { return UnregisteredWith(HttpPort(), RtspPort()); }
  Controls Registered(const QString& id, const QString& address) const {
    return RegisteredWith(id, address, HttpPort(), RtspPort());
  }
  // Static and given its ports by the caller, because tests with a scripted peer have no simulator
  // to ask.
  static Controls UnregisteredWith(const QString& http, const QString& rtsp) {
    return {"Disconnect", true, "", true, false, U("설정 않됨"), true, http, rtsp};
  }
  // A registered device has its id field locked and Regist disabled, so its name must be deleted
  // before another can be typed. The status line is built from the id and the DDNS address joined
  // by a dot.
  static Controls RegisteredWith(const QString& id, const QString& address, const QString& http, const QString& rtsp) {
    return {"Disconnect", false, id, false, true, "http://" + id + "." + address, true, http, rtsp};
  }

  // The checks are EXPECT and not ASSERT, so one failure lists every control that differs from the
  // state table.
  void ExpectControls(const Controls& c) const {
    EXPECT_EQ(Button(1002)->text(), c.caption);
    EXPECT_EQ(Edit(1003)->isEnabled(), c.idEnabled);
    EXPECT_EQ(Edit(1003)->text(), c.id);
    EXPECT_EQ(Button(1005)->isEnabled(), c.regist);
    EXPECT_EQ(Button(1006)->isEnabled(), c.remove);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Edit(1008)->isEnabled(), c.ports);
    EXPECT_EQ(Edit(1009)->isEnabled(), c.ports);
    EXPECT_EQ(Button(1010)->isEnabled(), c.ports);
    EXPECT_EQ(Edit(1008)->text(), c.http);
    EXPECT_EQ(Edit(1009)->text(), c.rtsp);
    // In every state: address, port, Connect and Close stay usable.
    for (int id : {2, 1000, 1001, 1002}) EXPECT_TRUE(m_dlg->GetDlgItem(id)->isEnabled()) << id;
  }

  // The RTSP requests the device received since the last call: "METHOD code" notes and bytes.
  using Seen = testsetup::RtspSeen;
  // Taking the journal also empties it. Many tests therefore call this right after Connect() and
  // drop the result, so that the next call holds only what the step under test sent.
  Seen TakeJournal() { return testsetup::TakeRtspJournal(*m_sim); }

  void Screenshot(const char* name) {
    const QString path = QDir::current().filePath(QString::fromLatin1(name));
    EXPECT_TRUE(m_dlg->grab().save(path)) << path.toStdString();
  }

  // The recorded messages add up over the whole test, so a test with several steps calls Clear()
  // before each step it checks.
  MessageRecorder m_messages;
  std::unique_ptr<devsim::DeviceSim> m_sim;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

using Notes = std::vector<std::string>;

// Notes whether the wait cursor was showing when a widget painted "Disconnect".
struct CursorAtPaint : QObject {
  // The widget must outlive the probe, because the destructor takes the filter off again. In the
  // test this holds: the probe is a local, and the dialog is destroyed later in TearDown().
  explicit CursorAtPaint(QWidget* w) : widget(w) { w->installEventFilter(this); }
  ~CursorAtPaint() override { widget->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget && event->type() == QEvent::Paint &&
        qobject_cast<QPushButton*>(widget)->text() == QStringLiteral("Disconnect")) {
      const QCursor* c = QGuiApplication::overrideCursor();
      // Once true it stays true: the button may be painted again after the cursor is restored, and
      // that must not undo the finding.
      sawWaitCursor = sawWaitCursor || (c && c->shape() == Qt::WaitCursor);
    }
    // False passes the event on; true would swallow the paint and leave the button undrawn.
    return false;
  }
  QWidget* widget;
  bool sawWaitCursor = false;
};

TEST_F(DialogOnDevice, ConnectShowsAnUnregisteredDeviceAndDisconnectReturnsToTheStart) {
  StartDevice();
  OpenDialog();
  ExpectControls(Disconnected());
  Screenshot("lorimet-disconnected.png");

  // The caption turns to "Disconnect" (and is painted) while the exchange still holds the
  // thread: the wait cursor shows then.
  CursorAtPaint probe(Button(1002));
  Connect();
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(Unregistered());
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
  EXPECT_TRUE(probe.sawWaitCursor) << "no wait cursor while connecting";
  const Seen seen = TakeJournal();
  // The first DESCRIBE goes out without a login and is answered 401, the second carries the digest
  // and is accepted, and the one EXT_CMD reads the settings that fill the controls.
  EXPECT_EQ(seen.notes, (Notes{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200"}));
  Screenshot("lorimet-connected-unregistered.png");

  Click(1002);  // Disconnect
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
  EXPECT_EQ(Edit(1001)->text(), RtspPort()) << "address and port stay as typed";
}

TEST_F(DialogOnDevice, RegisteredDeviceShowsItsNameAndDeleteRemovesIt) {
  devsim::DeviceSimConfig cfg;
  cfg.ddns.enable = 1;
  // Deliberately another domain than kDomain, which the dialog is opened with: the status line
  // must show what the device holds and not the dialog's own setting.
  cfg.ddns.address = "ddns.example.org";
  cfg.ddns.user_id = "cam-07";
  cfg.ddns.dns_name = "cam-07.ddns.example.org";
  cfg.ddns.update_time = 60;
  StartDevice(cfg);
  OpenDialog();
  Connect();
  ExpectControls(Registered("cam-07", "ddns.example.org"));
  Screenshot("lorimet-connected-registered.png");
  TakeJournal();

  Click(1006);  // Delete
  EXPECT_TRUE(m_messages.Texts().empty());
  const Seen seen = TakeJournal();
  // The first command on a connection is preceded by SETUP, and a change is followed by a GET that
  // refreshes the controls. Bytes and notes share their index, so this must be an ASSERT: the
  // lines below read entries 1 and 2.
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  // The removal has its own item form, with suffixed names and unquoted text; the registration
  // uses plain names and quotes its text values.
  EXPECT_NE(seen.bytes[1].find("SET DDNS enable.i=0, server_type.s=custom01,"), std::string::npos) << seen.bytes[1];
  EXPECT_NE(seen.bytes[2].find("GET DDNS"), std::string::npos) << seen.bytes[2];
  EXPECT_EQ(m_sim->state().ddns.enable, 0);
  ExpectControls(Unregistered());
}

TEST_F(DialogOnDevice, RegistSendsOneSetThenOneGet) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();

  // The mixed case is on purpose: the id must reach the command, the device and the status line
  // unchanged.
  Type(1003, QStringLiteral("Cam-01"));
  Click(1005);
  EXPECT_TRUE(m_messages.Texts().empty());
  const Seen seen = TakeJournal();
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"})) << "SETUP first on this connection";
  const std::string& set = seen.bytes[1];
  EXPECT_NE(set.find("SET DDNS enable=1, server_type=\"custom01\", address=\"ddns.example.net\","), std::string::npos)
      << set;
  // The password that goes with the id is the MAC text the device reported when the dialog
  // connected; nobody types it.
  EXPECT_NE(set.find(std::string("user_id=\"Cam-01\", user_pw=\"") + kMac + "\""), std::string::npos) << set;
  // The name is the id, a dot and the configured domain: "Cam-01" with kDomain.
  EXPECT_NE(set.find("dns_name=\"Cam-01.ddns.example.net\""), std::string::npos) << set;
  EXPECT_NE(seen.bytes[2].find("GET DDNS"), std::string::npos);
  EXPECT_EQ(m_sim->state().ddns.user_id, "Cam-01");
  ExpectControls(Registered("Cam-01", kDomain));

  // A second command on the same connection goes without SETUP.
  Click(1006);
  EXPECT_EQ(TakeJournal().notes, (Notes{"EXT_CMD 200", "EXT_CMD 200"}));
  ExpectControls(Unregistered());
}

TEST_F(DialogOnDevice, RegistRefusesBadIdsAndAMissingDomainWithoutSending) {
  struct Case {
    const char* id;
    const char* message;
  };
  // Messages are compared letter by letter, so the wording here has to match the dialog's text
  // exactly, spelling included.
  const char* bad = "Name is only allowed alphabet or numberic or - and 3 more characters";
  // Each id after the first breaks one rule: "ab" has two characters where three are needed, "cam
  // 01" has a space, "cam_01" an underscore, and "kamera-é" a letter outside ASCII.
  const Case cases[] = {{"", "Empty ID."}, {"ab", bad}, {"cam 01", bad}, {"cam_01", bad}, {"kamera-é", bad}};

  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    m_messages.Clear();
    Type(1003, U(c.id));
    Click(1005);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{U(c.message)});
    EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
    EXPECT_EQ(Button(1002)->text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(Button(1005)->isEnabled());
  }

  // No DdnsDomain configured: a valid ID is refused with a message naming the setting and file.
  m_dlg.reset();
  OpenDialog("");
  Connect();
  TakeJournal();
  m_messages.Clear();
  Type(1003, QStringLiteral("cam-01"));
  Click(1005);
  ASSERT_EQ(m_messages.Texts().size(), 1u);
  const QString text = m_messages.Texts()[0];
  EXPECT_EQ(text, setup::NoDdnsDomainMessage(QStringLiteral("/home/operator/.config/lorimet/lorimet.ini")));
  // The comparison above uses the same function as the dialog and would hold for any wording, so
  // these two checks make sure that the text itself names the setting and the file.
  EXPECT_TRUE(text.contains(QStringLiteral("DdnsDomain")));
  EXPECT_TRUE(text.contains(QStringLiteral("/home/operator/.config/lorimet/lorimet.ini")));
  EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
  EXPECT_EQ(m_sim->state().ddns.enable, 0);
}

TEST_F(DialogOnDevice, PortChangeRefusesItsInputWithoutSending) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  struct Case {
    const char* http;
    const char* rtsp;
    const char* message;
  };
  // The Http port is checked first: with both fields empty only its message appears. "55" is one
  // character short of the RTSP minimum. The separator cases satisfy both of those checks, so
  // their message can come only from the comma or the quote.
  const Case cases[] = {
      {"", "554", "Enter the Http Port."},
      {"", "", "Enter the Http Port."},
      {"80", "55", "The RTSP Port needs at least three characters."},
      {"80", "", "The RTSP Port needs at least three characters."},
      // A comma or a double quote would add items to the command.
      {"80, ip_address=\"10.0.0.9\"", "554", setup::kMsgPortSeparators.data()},
      {"80", "554, http_port=81", setup::kMsgPortSeparators.data()},
      {"8\"0", "554", setup::kMsgPortSeparators.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.http) + "/" + c.rtsp);
    m_messages.Clear();
    // Type() insists on an enabled edit, so each further round also shows that the refusal before
    // it left the port fields usable.
    Type(1008, U(c.http));
    Type(1009, U(c.rtsp));
    Click(1010);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{U(c.message)});
    EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
    EXPECT_EQ(Button(1002)->text(), QStringLiteral("Disconnect"));
  }
}

TEST_F(DialogOnDevice, PortChangeRebootsTheDeviceAndDisconnects) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // Noted before the click, because the click makes the device reboot.
  const std::string http = HttpPort().toStdString();
  const std::string rtsp = RtspPort().toStdString();
  // The device's own values, as shown, go back as typed (rtsp first).

  Click(1010);
  EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("System Reboot...")});
  const Seen seen = TakeJournal();
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  // The line end right after the Http port is part of the check: the command carries these two
  // items and nothing after them.
  EXPECT_NE(seen.bytes[1].find("SET NETWORK rtsp_port=" + rtsp + ", http_port=" + http + "\r\n"), std::string::npos)
      << seen.bytes[1];
  EXPECT_NE(seen.bytes[2].find("SET CMD_REBOOT reboot=1\r\n"), std::string::npos) << seen.bytes[2];
  EXPECT_EQ(m_sim->state().http_port_setting, std::stoi(http));
  // The reboot follows the reply after the delay set in StartDevice(), so the boot count is waited
  // for instead of read at once.
  EXPECT_TRUE(m_sim->wait_for([&] { return m_sim->state().boots >= 2; }, 5s)) << "the device rebooted";
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

TEST_F(DialogOnDevice, RefusedConnectionKeepsConnect) {
  StartDevice();
  const std::string address = m_sim->address();
  // Read while the simulator still runs. After stop() it is a port that was in use a moment ago
  // and that nobody listens on, so connecting to it fails.
  const QString closedPort = RtspPort();
  m_sim->stop();  // nothing listens there now
  OpenDialog();
  struct Case {
    QString address;
    QString port;
  };
  // A closed port, a host name in place of a numeric address and a port that is not a number all
  // end in the same message and leave the dialog ready for another try.
  for (const Case& c :
       {Case{QString::fromStdString(address), closedPort}, Case{"localhost", "554"}, Case{"127.0.0.1", "port"}}) {
    SCOPED_TRACE(c.address.toStdString() + ":" + c.port.toStdString());
    m_messages.Clear();
    Type(1000, c.address);
    Type(1001, c.port);
    Click(1002);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("Cannot connect to server")});
    ExpectControls(Disconnected());
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
  }
}

TEST_F(DialogOnDevice, FailureAfterConnectingKeepsDisconnect) {
  // The device closes the connection instead of answering the DESCRIBE.
  setup_test::LoopbackPeer peer({{setup_test::Step::close()}});
  ASSERT_TRUE(peer.ok());
  OpenDialog(kDomain, setup::ChannelTimeouts{2000ms, 300ms});
  ConnectTo("127.0.0.1", peer.port());
  ASSERT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("Cannot receive response")});
  EXPECT_FALSE(m_messages.Entries()[0].waitCursor) << "the box is read with the ordinary cursor";
  ExpectControls(NotRead());
  // IsOpen() speaks for the dialog's own end. The peer has hung up, yet the channel stays open
  // until the operator clicks Disconnect.
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
  Screenshot("lorimet-connected-no-settings.png");

  m_messages.Clear();
  Click(1002);  // Disconnect
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

TEST_F(DialogOnDevice, DisconnectWithAnEmptiedFieldIsRefusedAndStaysConnected) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  for (int id : {1000, 1001}) {
    SCOPED_TRACE(id);
    // Kept so that the field can be restored at the end of the round; otherwise the second round
    // would run with both fields empty and prove nothing about the port alone.
    const QString kept = Edit(id)->text();
    m_messages.Clear();
    Type(id, QString());
    // The check for empty fields applies to this button in both its roles, so it stops a
    // disconnect just as it stops a connect.
    Click(1002);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{U("주소 또는 포트 번호를 입력하십시오.")});
    ExpectControls(Unregistered());
    EXPECT_TRUE(m_dlg->Channel().IsOpen());
    Type(id, kept);
  }
  // The connection still works.
  Type(1003, QStringLiteral("cam-02"));
  Click(1005);
  // No DESCRIBE here means that the dialog did not reconnect, and the SETUP shows that this is the
  // first command on the connection opened at the start.
  EXPECT_EQ(TakeJournal().notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  ExpectControls(Registered("cam-02", kDomain));
}

TEST_F(DialogOnDevice, EnterInAnEditDoesNothingWhileConnected) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // A valid id is typed so that an Enter that reached Regist would send a command and show up in
  // the journal.
  Type(1003, QStringLiteral("cam-01"));
  m_dlg->activateWindow();
  for (int id : {1000, 1001, 1003, 1008, 1009}) {
    SCOPED_TRACE(id);
    Edit(id)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Edit(id), Qt::Key_Return);
    // Qt reports the main Enter key and the keypad's as two different keys, so both are tried.
    QTest::keyClick(Edit(id), Qt::Key_Enter, Qt::KeypadModifier);
  }
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_TRUE(m_messages.Texts().empty());
  EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
  EXPECT_EQ(Button(1002)->text(), QStringLiteral("Disconnect"));
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
}

TEST_F(DialogOnDevice, ClosingWhileConnectedClosesTheConnection) {
  StartDevice();
  enum class How { CloseButton, Escape, CloseBox };
  // The same simulator serves all three rounds, each with a new dialog.
  for (How how : {How::CloseButton, How::Escape, How::CloseBox}) {
    SCOPED_TRACE(static_cast<int>(how));
    OpenDialog();
    Connect();
    ASSERT_TRUE(m_dlg->Channel().IsOpen());
    switch (how) {
      case How::CloseButton: Click(2); break;
      case How::Escape: QTest::keyClick(Edit(1000), Qt::Key_Escape); break;
      case How::CloseBox: m_dlg->close(); break;
    }
    // Closing only hides the dialog: m_dlg still owns the object, so its result and its channel
    // can be read until the reset below.
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
    m_dlg.reset();
  }
  EXPECT_TRUE(m_messages.Texts().empty());
}

// ---- devices and input that would mislead the dialog ----

const char* const kSettingsFile = "/home/operator/.config/lorimet/lorimet.ini";

// The scripted device answers the registration late, and then every request one behind: the
// dialog disconnects on the time-out instead of showing those answers, and a new connection
// shows what the device holds.
TEST_F(DialogOnDevice, LateReplyDisconnectsAndTheNextConnectionShowsTheDevice) {
  using namespace setup_test::texts;
  using setup_test::Step;
  // Each inner list is one connection, and its steps answer the requests in turn. On the first
  // connection the late step meets the registration, and the last reply is ready for a GET that
  // the dialog must not send any more.
  setup_test::LoopbackPeer peer({{Step::reply(kDescribeOk), Step::reply(kGetUnregistered), Step::reply(kOk),
                                  Step::late(kOk), Step::reply(kGetRegistered)},
                                 {Step::reply(kDescribeOk), Step::reply(kGetRegistered)}});
  ASSERT_TRUE(peer.ok());
  OpenDialog(kDomain, setup::ChannelTimeouts{2000ms, 300ms});
  ConnectTo("127.0.0.1", peer.port());
  ExpectControls(UnregisteredWith("80", "554"));

  Type(1003, QStringLiteral("cam-01"));
  Click(1005);
  EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("Cannot receive response")});
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());

  m_messages.Clear();
  // Address and port are still in their fields after the time-out, so one click is enough to
  // connect again.
  Click(1002);  // Connect again
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(RegisteredWith("cam-01", kDomain, "80", "554"));
  m_dlg.reset();
  // Dialog and peer are both ended before the record is read, so it covers everything sent up to
  // the close.
  peer.stop();
  std::vector<std::string> first, second;
  for (const auto& r : peer.received()) (r.connection == 0 ? first : second).push_back(r.request);
  // The list ends with the registration: after the time-out no GET followed on that connection, so
  // the late answer could not be taken for the reply to one.
  EXPECT_EQ(first, (std::vector<std::string>{kFirstDescribe, kGet, kSetup, kRegistration}));
  EXPECT_EQ(second, (std::vector<std::string>{kFirstDescribe, kGet}));
}

// A second device whose GET reply lacks some values: nothing the first device reported is shown
// for it or sent to it.
TEST_F(DialogOnDevice, NothingOfOneDeviceIsSentToAnother) {
  struct Case {
    const char* omit;  // keys the second device leaves out of its GET reply
    bool registered;   // the second device has a name
    Controls shown;    // the dialog after connecting to the second device
    bool registTried;  // Regist is clicked on the second device
  };
  // The "80" and "554" in these rows are only marks, replaced further down by the second
  // simulator's real ports. An empty port stays empty and means that the field must show nothing.
  // In the user_id row the missing name leaves just the dot before the address.
  const Case cases[] = {
      {"rtsp_port", false, {"Disconnect", true, "", true, false, U("설정 않됨"), true, "80", ""}, true},
      {"mac", false, {"Disconnect", true, "", true, false, U("설정 않됨"), true, "80", "554"}, true},
      {"user_id", true, {"Disconnect", false, "", false, true, "http://.ddns.example.org", true, "80", "554"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.omit);
    devsim::DeviceSimConfig first;  // registered, with the simulator's MAC
    // These simulators are built here and not by StartDevice(), so the ports it would have set
    // have to be set again.
    first.update_port = first.upgrade_port = -1;
    first.ddns.enable = 1;
    first.ddns.address = "ddns.example.com";
    first.ddns.user_id = "cam-07";
    devsim::DeviceSim a(first);
    devsim::DeviceSimConfig second;
    second.update_port = second.upgrade_port = -1;
    // Must differ from the first device's MAC, or a value left over from the first connection
    // could not be told from the second device's own.
    second.mac = "00:1C:63:00:00:02";
    second.faults["rtsp-get-omit"] = c.omit;
    if (c.registered) {
      second.ddns.enable = 1;
      second.ddns.address = "ddns.example.org";
      second.ddns.user_id = "cam-02";
    }
    devsim::DeviceSim b(second);
    std::string error;
    ASSERT_TRUE(a.start(&error)) << error;
    ASSERT_TRUE(b.start(&error)) << error;

    OpenDialog();
    ConnectTo(a.address(), a.port(Service::Rtsp));
    Click(1002);  // Disconnect
    // The same dialog object goes on to the second device; with a new one nothing could be left
    // over and the test would show nothing.
    ConnectTo(b.address(), b.port(Service::Rtsp));
    Controls shown = c.shown;
    if (shown.http == "80") shown.http = QString::number(b.port(Service::Http));
    if (shown.rtsp == "554") shown.rtsp = QString::number(b.port(Service::Rtsp));
    ExpectControls(shown);
    EXPECT_TRUE(m_messages.Texts().empty());
    b.clear_journal();

    if (c.registTried) {
      Type(1003, QStringLiteral("cam-02"));
      Click(1005);
      // Both rows that try Regist expect this one message, the row that leaves out rtsp_port as
      // well as the one that leaves out mac.
      EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QString::fromUtf8(setup::kMsgNoMac.data())});
      EXPECT_TRUE(b.journal(Service::Rtsp).empty()) << "nothing sent";
      EXPECT_EQ(b.state().ddns.enable, 0);
      // Nothing was sent and nothing was read again, so the typed id stays in its field.
      shown.id = QStringLiteral("cam-02");
      ExpectControls(shown);
    }
    m_messages.Clear();
    // The dialog goes before the two simulators, which are locals and end with this round.
    m_dlg.reset();
  }
}

// The device answers a SET with another status than 200: the dialog shows the device's status
// line, sends nothing more and keeps its controls; Regist and Delete still read the settings.
TEST_F(DialogOnDevice, RefusedCommandIsShownAndNothingMoreIsSent) {
  using namespace setup_test::texts;
  using setup_test::Step;
  using Strings = std::vector<std::string>;
  const std::string refused451 = "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 1\r\n\r\n";
  const std::string refused454 = "RTSP/1.0 454 Session Not Found\r\nCSeq: 1\r\n\r\n";
  const std::string refused500 = "RTSP/1.0 500 Internal Server Error\r\nCSeq: 1\r\n\r\n";
  // Spelled out for ports 554 and 80, the values the scripted GET reply puts into the fields; the
  // test clicks SET without changing them.
  const std::string portChange =
      "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=554, http_port=80\r\n\r\n";
  struct Case {
    const char* name;
    const std::string& firstGet;  // the settings shown before the click
    int button;
    std::vector<Step> answers;  // the device's answers after the first GET
    Strings sent;               // what the device received after the first GET
    const char* status;         // the status line shown
    Controls after;
  };
  const Controls unregistered = UnregisteredWith("80", "554");
  const Controls registered = RegisteredWith("cam-01", kDomain, "80", "554");
  // Each row has one answer for each request in its sent list. The last two rows click the same
  // button: a refused port change must keep the reboot from being sent, while in the reboot row
  // the port change is accepted and the reboot itself is refused.
  const Case cases[] = {
      {"regist",
       kGetUnregistered,
       1005,
       {Step::reply(kOk), Step::reply(refused451), Step::reply(kGetUnregistered)},
       {kSetup, kRegistration, kGet},
       "RTSP/1.0 451 Parameter Not Understood",
       unregistered},
      {"delete",
       kGetRegistered,
       1006,
       {Step::reply(kOk), Step::reply(refused454), Step::reply(kGetRegistered)},
       {kSetup, kRemoval, kGet},
       "RTSP/1.0 454 Session Not Found",
       registered},
      {"port change",
       kGetUnregistered,
       1010,
       {Step::reply(kOk), Step::reply(refused451)},
       {kSetup, portChange},
       "RTSP/1.0 451 Parameter Not Understood",
       unregistered},
      {"reboot",
       kGetUnregistered,
       1010,
       {Step::reply(kOk), Step::reply(kOk), Step::reply(refused500)},
       {kSetup, portChange, kReboot},
       "RTSP/1.0 500 Internal Server Error",
       unregistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each script begins with the two answers that connecting needs, followed by the row's own
    // answers.
    setup_test::ConnectionScript script{Step::reply(kDescribeOk), Step::reply(c.firstGet)};
    script.insert(script.end(), c.answers.begin(), c.answers.end());
    setup_test::LoopbackPeer peer({script});
    ASSERT_TRUE(peer.ok());
    OpenDialog(kDomain, setup::ChannelTimeouts{2000ms, 2000ms});
    ConnectTo("127.0.0.1", peer.port());
    if (c.button == 1005) Type(1003, QStringLiteral("cam-01"));
    Click(c.button);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QString::fromStdString(setup::CommandRefusedMessage(c.status))});
    // In the regist row the id is expected empty although "cam-01" was typed: the GET after the
    // refusal fills the controls anew from the device.
    ExpectControls(c.after);
    EXPECT_TRUE(m_dlg->Channel().IsOpen());
    m_dlg.reset();
    peer.stop();
    Strings sent = peer.requests();
    // Guards the iterator arithmetic below, which steps over the two connecting requests.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Strings(sent.begin(), sent.begin() + 2), (Strings{kFirstDescribe, kGet}));
    EXPECT_EQ(Strings(sent.begin() + 2, sent.end()), c.sent) << "nothing more was sent";
    m_messages.Clear();
  }
}

// The device refuses the digest answer: the message names the two settings and the file that
// holds them, the connection is closed and nothing more is sent.
TEST_F(DialogOnDevice, RefusedLoginNamesTheSettingsAndDisconnects) {
  struct Case {
    const char* name;
    bool refuseFault;      // the device refuses every login
    const char* password;  // the device's RTSP password
  };
  // The first row refuses through the simulator's fault, the second through a password that the
  // dialog does not use; the dialog must react alike to both.
  const Case cases[] = {{"device refuses every login", true, "qiru"}, {"wrong password", false, "other"}};
  const QString message = QString::fromStdString(setup::LoginRefusedMessage(kSettingsFile));
  EXPECT_TRUE(message.contains(QStringLiteral("DigestUser")) && message.contains(QStringLiteral("DigestPassword")) &&
              message.contains(QString::fromLatin1(kSettingsFile)))
      << message.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::DeviceSimConfig cfg;
    if (c.refuseFault) cfg.faults["rtsp-refuse-login"] = "";
    cfg.rtsp_account = {"root", c.password};
    StartDevice(cfg);
    OpenDialog();
    Connect();
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{message});
    ExpectControls(Disconnected());
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
    const Seen seen = TakeJournal();
    // The first 401 is the usual challenge, the second refuses the digest answer. There is no
    // third entry, so the login is not tried again.
    EXPECT_EQ(seen.notes, (Notes{"DESCRIBE 401", "DESCRIBE 401"})) << "nothing sent after the refusal";
    ASSERT_EQ(seen.bytes.size(), 2u);
    EXPECT_EQ(seen.bytes[0], "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
    // rfind() with position 0 tests only whether the text begins this way. The nonce and all that
    // follows it are left out of the comparison.
    EXPECT_EQ(seen.bytes[1].rfind("DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
                                  "Authorization: Digest username=\"root\", realm=\"DeviceSim\", nonce=\"",
                                  0),
              0u)
        << seen.bytes[1];
    m_messages.Clear();
    m_dlg.reset();
    // The next round's StartDevice() replaces the stopped simulator. After the last round
    // TearDown() calls stop() once more, so stop() has to accept a second call.
    m_sim->stop();
  }
}

// A password read from the settings file reaches the digest whole, whatever it holds.
TEST_F(DialogOnDevice, PasswordWithIniSpecialCharactersLogsIn) {
  // These texts hold characters that INI readers tend to treat specially: comment signs, an equals
  // sign, a comma, a quote, a backslash and a space. In the password the C++ escapes stand for one
  // quote and one backslash.
  const std::string user = "op#1;x";
  const std::string password = "ab;cd#e,f=g\"h\\i j";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("lorimet.ini"));
  {
    // The file lives in its own block so that it is closed, and its buffer written out, before
    // LoadSettings() reads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("DigestUser=" + user + "\nDigestPassword=" + password + "\nDdnsDomain=" + kDomain + "\n").c_str());
  }
  const setup::LorimetSettings settings = setup::LoadSettings(file);
  // Checked before a device is involved, so a failure further down points to the login and not to
  // reading the file.
  ASSERT_EQ(settings.channel.digestPassword, password);

  devsim::DeviceSimConfig cfg;
  cfg.rtsp_account = {user, password};
  StartDevice(cfg);
  // Built here because OpenDialog() makes its own settings and would not use the loaded ones. The
  // time-outs are the dialog's defaults.
  m_dlg = std::make_unique<CLorimetDlg>(settings);
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  Connect();
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(Unregistered());
  const Seen seen = TakeJournal();
  EXPECT_EQ(seen.notes, (Notes{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200"})) << "the device took the login";
  ASSERT_EQ(seen.bytes.size(), 3u);
  EXPECT_NE(seen.bytes[1].find("Authorization: Digest username=\"" + user + "\", realm=\"DeviceSim\""),
            std::string::npos)
      << seen.bytes[1];
}

}  // namespace
