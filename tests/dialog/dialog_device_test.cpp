// The dialog against a simulated device on loopback, driven by clicks and typed text: every
// state of the dialog, what goes to the device for each command, the operator's input checks
// and the failures. Screenshots of the four states land in the test's working folder.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <chrono>
#include <devsim/device_sim.h>
#include <memory>
#include <string>
#include <vector>

#include "lorimet_dlg.h"
#include "lorimet_settings.h"
#include "../common/qt_environment.h"
#include "socket_layer.h"

using dialog_test::MessageRecorder;
using devsim::Service;
using setup::CLorimetDlg;
using namespace std::chrono_literals;

namespace {

// Needed for the Korean texts and for "kamera-é", whose bytes have to be read as UTF-8.
QString U(const char* text) { return QString::fromUtf8(text); }

// No test passes this to the dialog, so a registration that carries it took it from the device.
const char* const kMac = "00:1C:63:5A:0E:21";  // the simulator's MAC text
const char* const kDomain = "ddns.example.net";

// The dialog's reply time-out: far longer than a reply on loopback takes, so a reply that is
// only taken when the time-out runs out shows as a click that lasts this long.
constexpr std::chrono::milliseconds kLongReply = 30s;

// Only the reply time-out changes; the rest of the structure keeps its defaults.
setup::ChannelTimeouts LongReplyTimeouts() {
  setup::ChannelTimeouts timeouts;
  timeouts.reply = kLongReply;
  return timeouts;
}

// What the state table says about the controls that change.
struct Controls {
  QString caption;  // 1002
  bool idEnabled;   // 1003
  QString id;
  bool regist;      // 1005
  bool remove;      // 1006
  QString status;   // 1007
  // One flag for three controls, because the state table switches both port edits and their button
  // together.
  bool ports;       // 1008, 1009, 1010 enabled
  QString http;     // 1008
  QString rtsp;     // 1009
};

// Each test calls StartDevice, OpenDialog and Connect in that order: Connect and the port helpers
// read m_sim, and the control helpers read m_dlg. Clicks run to completion on the test's thread,
// so the journal, the messages and the controls can be checked straight after a click.
class DialogOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_test::App();
    ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0);
  }
  // The dialog goes first, so that its connection ends while the device and the socket layer are
  // still up. The device may be missing if the test ended early. The cursor is checked last, when
  // nothing is left that could still restore it.
  void TearDown() override {
    m_dlg.reset();
    if (m_sim) m_sim->stop();
    m_sim.reset();
    platform::SocketLayer::stop();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor was left on";
  }

  // Takes the configuration by value and overwrites only the two ports and the reboot delay, so
  // DDNS values and faults set by the caller survive.
  void StartDevice(devsim::DeviceSimConfig cfg = {}) {
    cfg.update_port = -1;
    cfg.upgrade_port = -1;
    cfg.reboot_delay_ms = 100;
    m_sim = std::make_unique<devsim::DeviceSim>(cfg);
    std::string error;
    ASSERT_TRUE(m_sim->start(&error)) << error;
  }

  // Waiting for the window to be exposed lets the later clicks and paint events reach a window
  // that is really shown. Assigning m_dlg builds the new dialog before the old one is destroyed,
  // so a test that opens a second dialog resets m_dlg first.
  void OpenDialog(const char* domain = kDomain, setup::ChannelTimeouts timeouts = LongReplyTimeouts()) {
    setup::LorimetSettings settings;
    settings.channel.ddnsDomain = domain;
    settings.file = QStringLiteral("/home/operator/.config/lorimet/lorimet.ini");
    m_dlg = std::make_unique<CLorimetDlg>(settings, timeouts);
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  }

  // The cast gives null when the ID belongs to another kind of widget, and callers use the result
  // unchecked. Pass edit IDs here (1000, 1001, 1003, 1008, 1009) and button IDs to Button (2,
  // 1002, 1005, 1006, 1010).
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(m_dlg->GetDlgItem(id)); }
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(m_dlg->GetDlgItem(id)); }
  QString Status() const { return qobject_cast<QLabel*>(m_dlg->GetDlgItem(1007))->text(); }

  // Replaces the text of an edit as an operator would: select all, delete, type.
  void Type(int id, const QString& text) {
    QLineEdit* e = Edit(id);
    // A disabled edit takes no keys, so this names the cause instead of leaving a puzzling text
    // mismatch below.
    ASSERT_TRUE(e->isEnabled()) << "edit " << id << " is disabled";
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Backspace);
    // Key clicks are used for ASCII only: the "é" of "kamera-é" is 0xE9, not below 0x80, so that
    // text is inserted instead. Empty text counts as ASCII and types nothing, which leaves the
    // edit cleared.
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii)
      QTest::keyClicks(e, text);
    else
      e->insert(text);  // as an input method would deliver it
    // Catches an edit that drops or changes characters, which would make the test check another
    // input than the one it names.
    ASSERT_EQ(e->text(), text);
  }
  // A click runs its exchanges on this thread. Each reply is taken as soon as it is whole, so
  // the click ends well inside one reply time-out.
  void Click(int id) {
    // The limit is a third of kLongReply, 10 s. It stays 10 s even when a test opens the dialog
    // with shorter time-outs.
    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(Button(id), Qt::LeftButton);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLongReply / 3)
        << "button " << id << ": a reply was taken only when its time-out ran out";
  }

  // Button 1002 also disconnects, so call this only while its caption is "Connect". The outcome is
  // not checked here; the tests do that through the messages and ExpectControls.
  void Connect() {
    Type(1000, QString::fromStdString(m_sim->address()));
    Type(1001, QString::number(m_sim->port(Service::Rtsp)));
    Click(1002);
  }

  // Read from the running simulator, so the expected port texts follow whatever ports it got.
  QString HttpPort() const { return QString::number(m_sim->port(Service::Http)); }
  QString RtspPort() const { return QString::number(m_sim->port(Service::Rtsp)); }

  Controls Disconnected() const { return {"Connect", false, "", false, false, "", false, "", ""}; }
  // Differs from Disconnected in the caption alone: the connection is up, but no settings were
  // read to fill the other controls.
  Controls NotRead() const { return {"Disconnect", false, "", false, false, "", false, "", ""}; }
  Controls Unregistered() const {
    return {"Disconnect", true, "", true, false, U("설정 않됨"), true, HttpPort(), RtspPort()};
  }
  Controls Registered(const QString& id, const QString& address) const {
    return {"Disconnect", false, id, false, true, "http://" + id + "." + address, true, HttpPort(), RtspPort()};
  }

  // Uses EXPECT throughout, so one run reports every control that is off and not just the first.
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
  struct Seen {
    // The two lists run in step: bytes[i] is the request that notes[i] describes.
    std::vector<std::string> notes;
    std::vector<std::string> bytes;
  };
  // Clearing the journal makes each call cover only what came after the previous one. Tests also
  // call it right after Connect just to drop the login and the first read, so that the next call
  // shows one command alone.
  Seen TakeJournal() {
    Seen seen;
    for (const devsim::JournalEntry& e : m_sim->journal(Service::Rtsp)) {
      seen.notes.push_back(e.note);
      seen.bytes.push_back(e.bytes);
    }
    m_sim->clear_journal();
    return seen;
  }

  void Screenshot(const char* name) {
    const QString path = QDir::current().filePath(QString::fromLatin1(name));
    EXPECT_TRUE(m_dlg->grab().save(path)) << path.toStdString();
  }

  // Members are destroyed in reverse order, so the dialog goes before the device and the recorder
  // goes last, even without TearDown.
  MessageRecorder m_messages;
  std::unique_ptr<devsim::DeviceSim> m_sim;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

using Notes = std::vector<std::string>;

// Notes whether the wait cursor was showing when a widget painted "Disconnect".
struct CursorAtPaint : QObject {
  // The filter is tied to the widget's lifetime: the probe has to be destroyed before the dialog,
  // because its destructor still uses the widget. As a local of the test it is gone before
  // TearDown resets m_dlg.
  explicit CursorAtPaint(QWidget* w) : widget(w) { w->installEventFilter(this); }
  ~CursorAtPaint() override { widget->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget && event->type() == QEvent::Paint &&
        qobject_cast<QPushButton*>(widget)->text() == QStringLiteral("Disconnect")) {
      const QCursor* c = QGuiApplication::overrideCursor();
      // Once seen, it stays true: a later paint with the ordinary cursor must not undo it.
      sawWaitCursor = sawWaitCursor || (c && c->shape() == Qt::WaitCursor);
    }
    // False passes the event on, so the button still paints itself.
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
  // The first DESCRIBE is answered with the 401 login challenge, the second carries the login, and
  // the EXT_CMD reads the settings.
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
  // The device starts out registered, so the very first read has to show the name and offer
  // Delete.
  cfg.ddns.enable = 1;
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
  // Fatal, because the lines below index into bytes: 0 is the SETUP, 1 the SET and 2 the GET that
  // reads the settings back.
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  // The removal writes its fields with type suffixes and no quotes, unlike the registration's
  // quoted form. The device's own state, checked below, shows that it took the command.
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

  Type(1003, QStringLiteral("Cam-01"));
  Click(1005);
  EXPECT_TRUE(m_messages.Texts().empty());
  const Seen seen = TakeJournal();
  // Connecting sends no SETUP; it comes with the first SET on a connection.
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"})) << "SETUP first on this connection";
  const std::string& set = seen.bytes[1];
  EXPECT_NE(set.find("SET DDNS enable=1, server_type=\"custom01\", address=\"ddns.example.net\","), std::string::npos)
      << set;
  // The ID goes out with its capital letter kept, and the password field holds the device's MAC
  // text.
  EXPECT_NE(set.find(std::string("user_id=\"Cam-01\", user_pw=\"") + kMac + "\""), std::string::npos) << set;
  // The name is the ID, a dot and the configured domain.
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
  // The text is compared word for word, so a change to the dialog's wording has to be made here
  // too.
  const char* bad = "Name is only allowed alphabet or numberic or - and 3 more characters";
  // One case per rule: empty has its own message, "ab" is one character short of three, and a
  // space, an underscore and a non-ASCII letter are outside the allowed set.
  const Case cases[] = {{"", "Empty ID."}, {"ab", bad}, {"cam 01", bad}, {"cam_01", bad}, {"kamera-é", bad}};

  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Cleared for each case, so the comparison below also proves that exactly one message
    // appeared.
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
  // The settings go in when the dialog is built, so another domain takes a new dialog. The device
  // is the same one and still unregistered, since nothing was sent to it.
  OpenDialog("");
  Connect();
  TakeJournal();
  m_messages.Clear();
  Type(1003, QStringLiteral("cam-01"));
  Click(1005);
  // Fatal, because the next line takes the first message.
  ASSERT_EQ(m_messages.Texts().size(), 1u);
  const QString text = m_messages.Texts()[0];
  EXPECT_EQ(text, setup::NoDdnsDomainMessage(QStringLiteral("/home/operator/.config/lorimet/lorimet.ini")));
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
  // The HTTP field is checked first: with both fields empty, only its message appears. An RTSP
  // port of "55" has two characters and is refused with the same message as an empty one.
  const Case cases[] = {
      {"", "554", "Enter the Http Port."},
      {"", "", "Enter the Http Port."},
      {"80", "55", "The RTSP Port needs at least three characters."},
      {"80", "", "The RTSP Port needs at least three characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.http) + "/" + c.rtsp);
    m_messages.Clear();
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
  // Both ports are copied before the click, because the click makes the device reboot and empties
  // the port edits.
  const std::string http = HttpPort().toStdString();
  const std::string rtsp = RtspPort().toStdString();
  // The device's own values, as shown, go back as typed (rtsp first).

  Click(1010);
  EXPECT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("System Reboot...")});
  const Seen seen = TakeJournal();
  // No GET follows here, unlike after Regist and Delete: the third request is the reboot command,
  // and the dialog then disconnects.
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  EXPECT_NE(seen.bytes[1].find("SET NETWORK rtsp_port=" + rtsp + ", http_port=" + http + "\r\n"), std::string::npos)
      << seen.bytes[1];
  EXPECT_NE(seen.bytes[2].find("SET CMD_REBOOT reboot=1\r\n"), std::string::npos) << seen.bytes[2];
  EXPECT_EQ(m_sim->state().http_port_setting, std::stoi(http));
  // The reboot comes a moment after the reply (100 ms, set in StartDevice), so the test waits for
  // it instead of reading the count once.
  EXPECT_TRUE(m_sim->wait_for([&] { return m_sim->state().boots >= 2; }, 5s)) << "the device rebooted";
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

TEST_F(DialogOnDevice, RefusedConnectionKeepsConnect) {
  StartDevice();
  // Address and port are taken while the device still runs; stopping it then leaves a port that
  // was valid a moment ago.
  const std::string address = m_sim->address();
  const QString closedPort = RtspPort();
  m_sim->stop();  // nothing listens there now
  OpenDialog();
  struct Case {
    QString address;
    QString port;
  };
  // A closed port, a host name and a port that is no number all end in the same message and leave
  // the dialog as it started.
  for (const Case& c : {Case{QString::fromStdString(address), closedPort}, Case{"localhost", "554"},
                        Case{"127.0.0.1", "port"}}) {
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
  devsim::DeviceSimConfig cfg;
  cfg.faults["rtsp-no-answer"] = "";
  StartDevice(cfg);
  // The device never answers, so the click lasts a whole reply time-out. With the usual 30 s it
  // would break the 10 s limit in Click; here the reply time-out is 300 ms.
  OpenDialog(kDomain, setup::ChannelTimeouts{2000ms, 300ms});
  Connect();
  ASSERT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("Cannot receive response")});
  EXPECT_FALSE(m_messages.Entries()[0].waitCursor) << "the box is read with the ordinary cursor";
  ExpectControls(NotRead());
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
  Screenshot("lorimet-connected-no-settings.png");

  m_messages.Clear();
  Click(1002);  // Disconnect
  EXPECT_TRUE(m_messages.Texts().empty());
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

// The button checks the address and port edits before disconnecting too, so an emptied one blocks
// it and the session goes on.
TEST_F(DialogOnDevice, DisconnectWithAnEmptiedFieldIsRefusedAndStaysConnected) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  for (int id : {1000, 1001}) {
    SCOPED_TRACE(id);
    // Put back at the end of the round, so that the second round has only the port empty.
    const QString kept = Edit(id)->text();
    m_messages.Clear();
    Type(id, QString());
    Click(1002);
    EXPECT_EQ(m_messages.Texts(), std::vector<QString>{U("주소 또는 포트 번호를 입력하십시오.")});
    ExpectControls(Unregistered());
    EXPECT_TRUE(m_dlg->Channel().IsOpen());
    Type(id, kept);
  }
  // The connection still works.
  Type(1003, QStringLiteral("cam-02"));
  // SETUP shows up in this exchange because the refused disconnects sent nothing and this is the
  // first SET on the connection.
  Click(1005);
  EXPECT_EQ(TakeJournal().notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  ExpectControls(Registered("cam-02", kDomain));
}

TEST_F(DialogOnDevice, EnterInAnEditDoesNothingWhileConnected) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // With a valid ID here and the device's own ports in their edits, an Enter that set off Regist
  // or the port change would send a request, and the journal would show it.
  Type(1003, QStringLiteral("cam-01"));
  // Focus set in a window that is not active does not take effect until it becomes active.
  m_dlg->activateWindow();
  for (int id : {1000, 1001, 1003, 1008, 1009}) {
    SCOPED_TRACE(id);
    Edit(id)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Edit(id), Qt::Key_Return);
    // Qt reports the keypad's Enter as a key of its own, so it is tried separately.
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
  // One device serves all three rounds, each with a new dialog and a new connection. Messages are
  // never cleared in between, so the check after the loop covers every way of closing.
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
    EXPECT_FALSE(m_dlg->isVisible());
    // All three ways have to end as a rejected dialog, the result QDialog gives for Escape.
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
    m_dlg.reset();
  }
  EXPECT_TRUE(m_messages.Texts().empty());
}

}  // namespace
