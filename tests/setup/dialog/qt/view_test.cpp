// What the Qt view adds to the dialog's core (whose behaviour dialog_behaviour_tests covers):
// each template id reaches its own widget, with UTF-8 texts turned into Qt's and back; each
// button's click, Enter and Escape reach the core's handler; messages go to a modal box titled
// "Lorimet" owned by the dialog; the wait cursor shows and goes; the program runs the dialog
// modally and ends with it. One flow against the simulated device saves a screenshot of each of
// the four states in the test's working folder.
#include <gtest/gtest.h>

#include <devsim/device_sim.h>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/dialog/dialog_template.h"
#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/qt/lorimet_settings.h"
#include "tests/common/qt_environment.h"
#include "tests/setup/channel/loopback_peer.h"
#include "tests/setup/channel/scripted_texts.h"

using dialog_test::MessageRecorder;
using setup::CLorimetDlg;
using namespace std::chrono_literals;

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// `text` is `before`, one or more replacement characters (U+FFFD) and `after`: bytes that are not
// UTF-8 were replaced, never read as other letters, and nothing around them was lost.
bool ReplacedBetween(const QString& text, const QString& before, const QString& after) {
  if (!text.startsWith(before) || !text.endsWith(after) || text.size() <= before.size() + after.size()) return false;
  for (qsizetype i = before.size(); i < text.size() - after.size(); ++i)
    if (text[i] != QChar(0xFFFD)) return false;
  return true;
}

// A dialog of its own for each test, shown, with the socket layer started.
class QtView : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_test::App();
    ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0);
    Open();
  }
  void TearDown() override {
    m_dlg.reset();
    platform::SocketLayer::stop();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor was left on";
  }
  void Open(setup::ChannelSettings settings = {}) {
    m_dlg = std::make_unique<CLorimetDlg>(settings);
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  }

  QWidget* Item(int id) const { return m_dlg->GetDlgItem(id); }
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(Item(id)); }
  QString Text(int id) const {
    if (auto* b = qobject_cast<QPushButton*>(Item(id))) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(Item(id))) return e->text();
    if (auto* l = qobject_cast<QLabel*>(Item(id))) return l->text();
    return QStringLiteral("<no text>");
  }
  setup::CDialogView& View() { return *m_dlg; }

  // Replaces the text of an edit as an operator would: select all, delete, type.
  void Type(int id, const QString& text) {
    QLineEdit* e = Edit(id);
    ASSERT_TRUE(e->isEnabled()) << "edit " << id << " is disabled";
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Backspace);
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) QTest::keyClicks(e, text);
    else e->insert(text);  // as an input method would deliver it
    ASSERT_EQ(e->text(), text);
  }

  // A dialog of its own, connected to a scripted device that reports its settings.
  void ConnectToScriptedDevice() {
    using setup_test::Step;
    m_device = std::make_unique<setup_test::LoopbackPeer>(std::vector<setup_test::ConnectionScript>{
        {Step::reply(setup_test::texts::kDescribeOk), Step::reply(setup_test::texts::kGetUnregistered)}});
    ASSERT_TRUE(m_device->ok());
    Open();
    Type(1000, QStringLiteral("127.0.0.1"));
    Type(1001, QString::fromStdString(m_device->port_text()));
    QTest::mouseClick(Item(1002), Qt::LeftButton);
    ASSERT_TRUE(m_dlg->Channel().IsOpen());
  }

  MessageRecorder m_messages;
  std::unique_ptr<setup_test::LoopbackPeer> m_device;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

// Each template id addresses its own widget, and texts cross in both directions as UTF-8.
TEST_F(QtView, EveryIdReachesItsOwnControl) {
  const char* text = "설정 않됨 · ID";
  for (const setup::TemplateControl& c : setup::LorimetTemplate().controls) {
    if (c.id == setup::kNoControlId) continue;
    SCOPED_TRACE(c.id);
    QWidget* w = Item(c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->property("controlId").toInt(), c.id);
    View().SetItemText(c.id, text);
    EXPECT_EQ(Text(c.id), U(text));
    EXPECT_EQ(View().ItemText(c.id), text);
    View().EnableItem(c.id, !c.enabled);
    EXPECT_EQ(w->isEnabled(), !c.enabled);
    View().EnableItem(c.id, c.enabled);
    View().ShowItem(c.id, !c.shown);
    EXPECT_EQ(w->isVisible(), !c.shown);
    View().ShowItem(c.id, c.shown);
    // Nothing else changed with it.
    for (const setup::TemplateControl& other : setup::LorimetTemplate().controls)
      if (other.id != c.id && other.id != setup::kNoControlId) {
        EXPECT_NE(Text(other.id), U(text)) << "control " << other.id << " took the text of " << c.id;
        EXPECT_EQ(Item(other.id)->isEnabled(), other.enabled) << other.id;
      }
    View().SetItemText(c.id, c.startText ? c.startText : c.caption);
  }
  // What the operator types reaches the core as UTF-8.
  Type(1000, U("카메라 01"));
  EXPECT_EQ(View().ItemText(1000), "카메라 01");
  // Bytes that are not UTF-8 show as the replacement character, never as other letters.
  View().SetItemText(1007, "451 \xC6\xC4 ok");
  EXPECT_TRUE(ReplacedBetween(Text(1007), U("451 "), U(" ok"))) << Text(1007).toStdString();
}

// Every button's click reaches its handler; without a device each says so in its own way.
TEST_F(QtView, ClicksReachTheirHandlers) {
  struct Case {
    int id;
    std::vector<QString> messages;
  };
  const std::vector<Case> cases = {
      {1002, {U("주소 또는 포트 번호를 입력하십시오.")}},  // the address is empty
      {1005, {U("Empty ID.")}},
      {1006, {U("Cannot send SETUP command")}},  // not connected
      {1010, {U("Enter the Http Port.")}},
      {1, {}},  // the OK command does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    m_messages.Clear();
    View().EnableItem(c.id, true);
    View().ShowItem(c.id, true);
    QTest::mouseClick(Item(c.id), Qt::LeftButton);
    EXPECT_EQ(m_messages.Texts(), c.messages);
    for (const auto& e : m_messages.Entries()) EXPECT_EQ(e.owner, m_dlg.get()) << "the dialog owns its message boxes";
    EXPECT_TRUE(m_dlg->isVisible());
  }
  QTest::mouseClick(Item(2), Qt::LeftButton);  // Close
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
}

TEST_F(QtView, EnterInAnEditDoesNothing) {
  m_dlg->activateWindow();
  // Focus passes through a button first, so its turn as default button must end with it.
  for (int id : {2, 1002, 1000, 1001}) {
    Item(id)->setFocus(Qt::TabFocusReason);
    if (Edit(id)) {
      QTest::keyClick(Item(id), Qt::Key_Return);
      QTest::keyClick(Item(id), Qt::Key_Enter, Qt::KeypadModifier);
    }
  }
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_TRUE(m_messages.Texts().empty()) << "no connect was tried";
  EXPECT_EQ(Text(1002), QStringLiteral("Connect"));
}

// Close, Escape and the close box all reach the core's Cancel: the connection closes with the
// dialog.
TEST_F(QtView, ClosingWhileConnectedClosesTheConnection) {
  const std::function<void()> ways[] = {
      [&] { QTest::mouseClick(Item(2), Qt::LeftButton); }, [&] { QTest::keyClick(Edit(1000), Qt::Key_Escape); },
      [&] { m_dlg->close(); },  // the close box
  };
  for (const auto& close : ways) {
    ASSERT_NO_FATAL_FAILURE(ConnectToScriptedDevice());
    close();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
  }
  EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(QtView, WaitCursorShowsAndGoes) {
  View().SetWaitCursor(true);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  View().SetWaitCursor(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(QtView, MessagesGoToTheDialogsBoxAsUtf8) {
  View().ShowMessage("주소 또는 포트 번호를 입력하십시오.");
  View().ShowMessage("answered \"451 \xC6\xC4\"");  // a device's bytes that are not UTF-8
  ASSERT_EQ(m_messages.Entries().size(), 2u);
  EXPECT_EQ(m_messages.Texts()[0], QString::fromUtf16(u"주소 또는 포트 번호를 입력하십시오."));
  EXPECT_TRUE(ReplacedBetween(m_messages.Texts()[1], U("answered \"451 "), U("\"")));
  for (const auto& e : m_messages.Entries()) EXPECT_EQ(e.owner, m_dlg.get());
}

TEST(MessageBox, IsModalTitledLorimetWithOkOnly) {
  dialog_test::App();
  QWidget owner;
  owner.show();
  QString title, text;
  QWidget* parent = nullptr;
  int buttons = -1;
  bool modal = false;
  bool plain = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      QCoreApplication::exit(1);  // ends the box's loop too, so the test cannot hang
      return;
    }
    title = box->windowTitle();
    text = box->text();
    parent = box->parentWidget();
    buttons = static_cast<int>(box->buttons().size());
    modal = box->isModal();
    plain = box->textFormat() == Qt::PlainText;  // a device's words in a message stay text
    box->button(QMessageBox::Ok)->click();
  });
  setup::ShowMessageBox(&owner, U("설정 않됨 <b>"));
  EXPECT_EQ(title, QStringLiteral("Lorimet"));
  EXPECT_EQ(text, U("설정 않됨 <b>"));
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(plain);
}

// ---- one flow against the simulated device ----

// Notes whether the wait cursor was showing when a widget painted "Disconnect".
struct CursorAtPaint : QObject {
  explicit CursorAtPaint(QWidget* w) : widget(w) { w->installEventFilter(this); }
  ~CursorAtPaint() override { widget->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget && event->type() == QEvent::Paint &&
        qobject_cast<QPushButton*>(widget)->text() == QStringLiteral("Disconnect")) {
      const QCursor* c = QGuiApplication::overrideCursor();
      sawWaitCursor = sawWaitCursor || (c && c->shape() == Qt::WaitCursor);
    }
    return false;
  }
  QWidget* widget;
  bool sawWaitCursor = false;
};

TEST_F(QtView, FlowAgainstTheDeviceInTheFourStates) {
  const auto screenshot = [&](const char* name) {
    const QString path = QDir::current().filePath(QString::fromLatin1(name));
    EXPECT_TRUE(m_dlg->grab().save(path)) << path.toStdString();
  };
  devsim::DeviceSimConfig cfg;
  cfg.update_port = cfg.upgrade_port = -1;
  devsim::DeviceSim sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;
  setup::ChannelSettings settings;
  settings.ddnsDomain = "ddns.example.net";
  Open(settings);
  screenshot("lorimet-disconnected.png");

  // The caption turns to "Disconnect" (and is painted) while the exchange still holds the
  // thread: the wait cursor shows then.
  CursorAtPaint probe(Item(1002));
  Type(1000, QString::fromStdString(sim.address()));
  Type(1001, QString::number(sim.port(devsim::Service::Rtsp)));
  QTest::mouseClick(Item(1002), Qt::LeftButton);
  EXPECT_TRUE(probe.sawWaitCursor) << "no wait cursor while connecting";
  EXPECT_TRUE(m_messages.Texts().empty());
  EXPECT_EQ(Text(1007), U("설정 않됨"));
  EXPECT_EQ(Text(1008), QString::number(sim.port(devsim::Service::Http)));
  EXPECT_TRUE(Item(1005)->isEnabled() && Item(1003)->isEnabled() && !Item(1006)->isEnabled());
  screenshot("lorimet-connected-unregistered.png");

  Type(1003, QStringLiteral("cam-01"));
  QTest::mouseClick(Item(1005), Qt::LeftButton);
  EXPECT_TRUE(m_messages.Texts().empty());
  EXPECT_EQ(Text(1007), QStringLiteral("http://cam-01.ddns.example.net"));
  EXPECT_TRUE(Item(1006)->isEnabled() && !Item(1005)->isEnabled());
  screenshot("lorimet-connected-registered.png");

  QTest::mouseClick(Item(1002), Qt::LeftButton);  // Disconnect
  EXPECT_EQ(Text(1002), QStringLiteral("Connect"));
  EXPECT_FALSE(m_dlg->Channel().IsOpen());

  // A device that closes instead of answering: connected, no settings read.
  setup_test::LoopbackPeer peer({{setup_test::Step::close()}});
  ASSERT_TRUE(peer.ok());
  Type(1000, QStringLiteral("127.0.0.1"));
  Type(1001, QString::fromStdString(peer.port_text()));
  QTest::mouseClick(Item(1002), Qt::LeftButton);
  ASSERT_EQ(m_messages.Texts(), std::vector<QString>{QStringLiteral("Cannot receive response")});
  EXPECT_FALSE(m_messages.Entries()[0].waitCursor) << "the box is read with the ordinary cursor";
  EXPECT_EQ(Text(1002), QStringLiteral("Disconnect"));
  screenshot("lorimet-connected-no-settings.png");
}

// ---- the program ----

TEST(Program, SocketLayerFailureShowsTheMessageAndEnds) {
  setup::CLorimetApp& app = dialog_test::App();
  MessageRecorder messages;
  const int before = platform::SocketLayer::start_count();
  app.SetRequestedSocketVersion(platform::SocketLayer::make_version(1, 0));  // below what the layer offers
  EXPECT_FALSE(app.InitInstance());                                          // returns at once: no dialog was run
  app.SetRequestedSocketVersion(setup::CLorimetApp::kSocketVersion);
  EXPECT_EQ(messages.Texts(), std::vector<QString>{QStringLiteral("Windows sockets initialization failed.")});
  ASSERT_EQ(messages.Entries().size(), 1u);
  EXPECT_EQ(messages.Entries()[0].owner, nullptr) << "no dialog owns it: there is none";
  EXPECT_EQ(app.ExitCode(), 1);
  EXPECT_EQ(platform::SocketLayer::start_count(), before);
}

TEST(Program, RunsTheDialogModallyWithTheUsersSettings) {
  setup::CLorimetApp& app = dialog_test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("lorimet")));
  QFile f(dir.filePath(QStringLiteral("lorimet/lorimet.ini")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("DdnsDomain=ddns.example.net\nDigestUser=operator\n");
  f.close();
  // Where the file lives: the user's configuration folder as Qt names it.
  EXPECT_EQ(QString::fromStdString(setup::DefaultSettingsFile()), f.fileName());

  bool found = false, modal = false, started = false;
  std::string domain, user, file;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<CLorimetDlg*>(QApplication::activeModalWidget());
    if (!dlg) {
      QCoreApplication::exit(1);  // ends the dialog's loop too, so the test cannot hang
      return;
    }
    found = true;
    modal = dlg->isModal();
    started = platform::SocketLayer::started();
    domain = dlg->Channel().Settings().ddnsDomain;
    user = dlg->Channel().Settings().digestUser;
    file = dlg->Channel().Settings().file;
    QTest::mouseClick(dlg->GetDlgItem(2), Qt::LeftButton);  // Close
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(found);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(started);
  EXPECT_EQ(domain, "ddns.example.net");
  EXPECT_EQ(user, "operator");
  EXPECT_EQ(file, f.fileName().toStdString());
  EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
