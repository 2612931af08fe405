// The dialog without a device: its template (controls, places, tab order), the start state,
// the keys that must do nothing, the settings file, the real message box and the program's start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>

#include "platform/socket_layer.h"
#include "setup/dialog/qt/dialog_units.h"
#include "setup/dialog/qt/lorimet_app.h"
#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/qt/lorimet_settings.h"
#include "tests/common/qt_environment.h"

using dialog_test::MessageRecorder;
using setup::CLorimetDlg;
using setup::DialogBaseUnits;

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

class DialogTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_test::App();
    m_dlg = std::make_unique<CLorimetDlg>(setup::LorimetSettings{});
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  }
  void TearDown() override { m_dlg.reset(); }

  QWidget* Item(int id) const {
    QWidget* w = m_dlg->GetDlgItem(id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  QString Text(int id) const {
    QWidget* w = Item(id);
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return QStringLiteral("<no text>");
  }

  MessageRecorder m_messages;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

TEST(DialogUnits, ConvertLikeTheTemplateLayout) {
  // Rounded multiply-divide, half away from zero.
  EXPECT_EQ(setup::MulDiv(206, 6, 4), 309);
  EXPECT_EQ(setup::MulDiv(262, 13, 8), 426);  // 425.75
  EXPECT_EQ(setup::MulDiv(3, 1, 2), 2);       // 1.5
  EXPECT_EQ(setup::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(setup::MulDiv(5, 7, 0), -1);

  // The classic 8-point dialog font has base units 6 x 13.
  const DialogBaseUnits classic{6, 13};
  EXPECT_EQ(classic.ToPixels(QSize(206, 262)), QSize(309, 426));
  EXPECT_EQ(classic.ToPixels(QRect(78, 62, 50, 16)), QRect(117, 101, 75, 26));

  // Base units follow the font: a bigger font gives a bigger dialog.
  QFont small;
  small.setPointSize(8);
  QFont big = small;
  big.setPointSize(16);
  const DialogBaseUnits a = DialogBaseUnits::FromFont(small);
  const DialogBaseUnits b = DialogBaseUnits::FromFont(big);
  EXPECT_GT(a.x, 0);
  EXPECT_EQ(a.y, QFontMetrics(small).height());
  EXPECT_GT(b.x, a.x);
  EXPECT_GT(b.y, a.y);
}

TEST_F(DialogTemplate, LaysOutTheTemplateInDialogUnits) {
  EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("ZEP DDNS Setting(1,0,0,3)"));
  // The template's "MS Sans Serif" is not installed here, so the dialog shows the bundled
  // NanumGothic (fonts-nanum) at 10 points. Its base units and the dialog's size, worked out by
  // hand from the font file's own metrics (NanumGothic.ttf: em square 1000 units; hhea ascender
  // 920, descender 230; hmtx advances of A-Z add up to 16923 units, of a-z to 13512):
  //   pixel size: 10 pt at the offscreen screen's 96 dpi is 13.33 px, taken as 13 px;
  //   y: ascent 920 * 13 / 1000 = 11.96 -> 12 px, descent 230 * 13 / 1000 = 2.99 -> 3 px: 15;
  //   x: the 52 letters are 30435 * 13 / 1000 = 395.7 px wide (395 once each advance is on
  //      the font engine's grid); 395 / 26 = 15, (15 + 1) / 2 = 8 (every width from 390 to
  //      441 px gives 8);
  //   dialog: 206 * 8 / 4 = 412 px wide, 262 * 15 / 8 = 491.25 -> 491 px high.
  const QFontInfo font(m_dlg->font());
  ASSERT_EQ(font.family(), QStringLiteral("NanumGothic")) << "the sizes below are those of the bundled font";
  ASSERT_EQ(font.pixelSize(), 13);
  const DialogBaseUnits units{8, 15};
  const DialogBaseUnits measured = DialogBaseUnits::FromFont(m_dlg->font());
  EXPECT_EQ(measured.x, units.x);
  EXPECT_EQ(measured.y, units.y);
  EXPECT_EQ(m_dlg->size(), QSize(412, 491));
  EXPECT_EQ(m_dlg->minimumSize(), m_dlg->maximumSize()) << "the dialog has a fixed size";
  EXPECT_FALSE(m_dlg->windowIcon().isNull());

  struct Row {
    int id;
    const char* kind;
    const char* caption;  // nullptr: not checked (edits)
    QRect place;          // dialog units
  };
  const Row rows[] = {
      {2, "QPushButton", "Close", {78, 239, 50, 16}},      {1000, "QLineEdit", nullptr, {57, 23, 133, 14}},
      {1001, "QLineEdit", nullptr, {57, 42, 133, 14}},     {1002, "QPushButton", "Connect", {78, 62, 50, 16}},
      {1003, "QLineEdit", nullptr, {57, 192, 133, 14}},    {1005, "QPushButton", "Regist", {48, 210, 50, 16}},
      {1006, "QPushButton", "Delete", {108, 210, 50, 16}}, {1007, "QLabel", "", {57, 172, 133, 14}},
      {1008, "QLineEdit", nullptr, {51, 110, 41, 14}},     {1009, "QLineEdit", nullptr, {144, 111, 41, 14}},
      {1010, "QPushButton", "SET", {80, 130, 50, 16}},     {1, "QPushButton", "Close", {161, 244, 11, 11}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    QWidget* w = Item(r.id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), r.kind);
    EXPECT_EQ(w->geometry(), units.ToPixels(r.place));
    if (r.caption) {
      EXPECT_EQ(Text(r.id), QString::fromLatin1(r.caption));
    }
  }

  // The static texts and group boxes, with their places.
  struct Static {
    const char* text;
    QRect place;
  };
  const Static statics[] = {
      {"RUZEP Connect", {7, 7, 192, 79}},   {"Address : ", {17, 26, 31, 8}},    {"Port : ", {17, 45, 31, 8}},
      {"DDNS Register", {7, 158, 192, 74}}, {"Status : ", {17, 175, 34, 8}},    {"DDNS ID : ", {17, 195, 34, 8}},
      {"Change Port", {7, 94, 192, 58}},    {"Http Port : ", {17, 113, 34, 8}}, {"RTSP Port : ", {104, 114, 37, 8}},
  };
  for (const Static& s : statics) {
    SCOPED_TRACE(s.text);
    QWidget* found = nullptr;
    for (auto* l : m_dlg->findChildren<QLabel*>())
      if (l->text() == QString::fromLatin1(s.text)) found = l;
    for (auto* g : m_dlg->findChildren<QGroupBox*>())
      if (g->title() == QString::fromLatin1(s.text)) found = g;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->geometry(), units.ToPixels(s.place));
  }

  // Centred texts, the sunken status field.
  for (int id : {1003, 1008, 1009})
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(id))->alignment() & Qt::AlignHCenter, Qt::AlignHCenter) << id;
  auto* status = qobject_cast<QLabel*>(Item(1007));
  EXPECT_EQ(status->alignment(), Qt::AlignCenter);
  EXPECT_EQ(status->frameShadow(), QFrame::Sunken);

  // Tab order: the template's rows, from Close to the hidden OK button.
  std::vector<int> order;
  QWidget* first = Item(2);
  QWidget* w = first;
  do {
    const QVariant id = w->property("controlId");
    if (id.isValid() && w->focusPolicy() != Qt::NoFocus) order.push_back(id.toInt());
    w = w->nextInFocusChain();
  } while (w != first && order.size() < 50);
  EXPECT_EQ(order, (std::vector<int>{2, 1000, 1001, 1002, 1003, 1005, 1006, 1008, 1009, 1010, 1}));
}

TEST_F(DialogTemplate, StartState) {
  EXPECT_EQ(Text(1001), QStringLiteral("554"));
  EXPECT_EQ(Text(1000), QString());
  EXPECT_FALSE(Item(1)->isVisible()) << "the OK button is hidden";

  // Only Close, Connect and the two edits can be used.
  std::vector<int> usable;
  for (int id : {2, 1000, 1001, 1002, 1003, 1005, 1006, 1008, 1009, 1010, 1})
    if (Item(id)->isVisible() && Item(id)->isEnabled()) usable.push_back(id);
  EXPECT_EQ(usable, (std::vector<int>{2, 1000, 1001, 1002}));
  for (int id : {1003, 1007, 1008, 1009}) EXPECT_EQ(Text(id), QString()) << id;
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

TEST_F(DialogTemplate, ConnectRefusesAnEmptyAddressOrPort) {
  struct Case {
    const char* address;
    const char* port;
  };
  for (const Case c : {Case{"", "554"}, Case{"127.0.0.1", ""}, Case{"", ""}}) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.port);
    m_messages.Clear();
    qobject_cast<QLineEdit*>(Item(1000))->setText(QString::fromLatin1(c.address));
    qobject_cast<QLineEdit*>(Item(1001))->setText(QString::fromLatin1(c.port));
    QTest::mouseClick(Item(1002), Qt::LeftButton);
    ASSERT_EQ(m_messages.Texts(), std::vector<QString>{U("주소 또는 포트 번호를 입력하십시오.")});
    EXPECT_EQ(m_messages.Entries()[0].owner, m_dlg.get()) << "the dialog owns its message boxes";
    EXPECT_EQ(Text(1002), QStringLiteral("Connect"));
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
  }
}

TEST_F(DialogTemplate, EnterInAnEditDoesNothingEscapeCloses) {
  qobject_cast<QLineEdit*>(Item(1000))->setText(QStringLiteral("127.0.0.1"));
  m_dlg->activateWindow();
  // Focus passes through a button first, so its turn as default button must end with it.
  for (int id : {2, 1002, 1000, 1001}) {
    Item(id)->setFocus(Qt::TabFocusReason);
    if (qobject_cast<QLineEdit*>(Item(id))) {
      QTest::keyClick(Item(id), Qt::Key_Return);
      QTest::keyClick(Item(id), Qt::Key_Enter, Qt::KeypadModifier);
    }
  }
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
  EXPECT_TRUE(m_messages.Texts().empty()) << "no connect was tried";
  EXPECT_EQ(Text(1002), QStringLiteral("Connect"));

  QTest::keyClick(Item(1001), Qt::Key_Escape);
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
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
  setup::ShowMessageBox(&owner, U("설정 않됨"));
  EXPECT_EQ(title, QStringLiteral("Lorimet"));
  EXPECT_EQ(text, U("설정 않됨"));
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(plain);
}

TEST(Settings, DefaultsWhenThereIsNoFileAndNothingIsCreated) {
  dialog_test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("lorimet/lorimet.ini"));
  const setup::LorimetSettings s = setup::LoadSettings(file);
  EXPECT_EQ(s.channel.digestUser, "root");
  EXPECT_EQ(s.channel.digestPassword, "qiru");
  EXPECT_EQ(s.channel.ddnsDomain, "");
  EXPECT_EQ(s.file, file);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

  EXPECT_TRUE(setup::DefaultSettingsFile().endsWith(QStringLiteral("/lorimet/lorimet.ini")))
      << setup::DefaultSettingsFile().toStdString();
}

TEST(Settings, ReadsTheThreeKeys) {
  dialog_test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* content;
    const char* user;
    const char* password;
    const char* domain;
  };
  const Case cases[] = {
      {"DigestUser=admin\nDigestPassword=s3cret\nDdnsDomain=ddns.example.net\n", "admin", "s3cret", "ddns.example.net"},
      {"[General]\nDdnsDomain = ddns.example.org \n", "root", "qiru", "ddns.example.org"},
      {"DigestPassword=a,b c\n", "root", "a,b c", ""},
      {"DigestPassword=\"a,b\"\nDdnsDomain=\"  \"\n", "root", "a,b", ""},  // blank domain: not set
      {"[Other]\nDdnsDomain=elsewhere\n", "root", "qiru", ""},             // only the top level counts
      // Nothing in a value is special: it reaches the digest whole.
      {"DigestPassword=ab;cd\n", "root", "ab;cd", ""},
      {"DigestUser=op#1\nDigestPassword=a;b#c,d=e\"f\\g h\n", "op#1", "a;b#c,d=e\"f\\g h", ""},
      {"DigestPassword=\"ab;cd\"\"\n", "root", "ab;cd\"", ""},  // outer quotes only
      {"DigestPassword=\" spaced \"\r\nDigestUser = admin \r\n", "admin", " spaced ", ""},
      {"; DigestUser=commented\n  # DigestPassword=out\nDigestPassword=\\\n", "root", "\\", ""},
      {"\xEF\xBB\xBF"
       "DigestUser=bom\n[General]\nDigestPassword=p=q\n[Other]\nDigestPassword=x\n",
       "bom", "p=q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const QString file = dir.filePath(QStringLiteral("lorimet.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.content);
    f.close();
    const setup::LorimetSettings s = setup::LoadSettings(file);
    EXPECT_EQ(s.channel.digestUser, c.user);
    EXPECT_EQ(s.channel.digestPassword, c.password);
    EXPECT_EQ(s.channel.ddnsDomain, c.domain);
  }
}

TEST(Program, SocketLayerFailureShowsTheMessageAndEnds) {
  setup::CLorimetApp& app = dialog_test::App();
  MessageRecorder messages;
  const int before = platform::SocketLayer::start_count();
  app.SetRequestedSocketVersion(platform::SocketLayer::make_version(1, 0));  // below what the layer offers
  EXPECT_FALSE(app.InitInstance());                                          // returns at once: no dialog was run
  app.SetRequestedSocketVersion(setup::CLorimetApp::kSocketVersion);
  EXPECT_EQ(messages.Texts(), std::vector<QString>{QStringLiteral("Windows sockets initialization failed.")});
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
  EXPECT_EQ(setup::DefaultSettingsFile(), f.fileName());

  const int before = platform::SocketLayer::start_count();
  bool found = false, modal = false, started = false;
  std::string domain, user;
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
    QTest::mouseClick(dlg->GetDlgItem(2), Qt::LeftButton);  // Close
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(found);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(started);
  EXPECT_EQ(domain, "ddns.example.net");
  EXPECT_EQ(user, "operator");
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_EQ(platform::SocketLayer::start_count(), before) << "the socket layer is stopped again";
}

}  // namespace
