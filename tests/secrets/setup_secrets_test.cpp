// A full session of the setup program with a distinctive digest login, read from its settings
// file as the program reads it: connect with the digest login, read the settings, register and
// remove the dynamic-DNS name, change the ports (the device reboots), and a second dialog whose
// password the device refuses. Nothing the session writes or shows holds the password or the
// digest's password hash (HA1), in the clear or in a simple encoding: the debugger output
// (DT_DEBUG_OUTPUT, set for this program), the process's own output, the message boxes, every
// text of the dialog's controls, and the bytes that went to the device.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "crypto/crypto.h"
#include "platform/socket_layer.h"
#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/settings_file.h"
#include "tests/common/qt_environment.h"
#include "tests/secrets/secret_scan.h"

namespace {

using devsim::Service;

constexpr const char* kDigestUser = "opera7";
constexpr const char* kDigestPassword = "Rtsp;Quartz%Lynx-8080";
constexpr const char* kRefusedPassword = "Nope!Marble&Yak-1312";
constexpr const char* kRealm = "DeviceSim";
constexpr const char* kDebugFile = "debug-output.txt";  // DT_DEBUG_OUTPUT, see CMakeLists.txt

// The digest's HA1, MD5(user:realm:password) in hexadecimal: as good as the password to whoever
// reads it.
std::string ha1(const std::string& password) {
  const auto d = crypto::md5(crypto::bytes(std::string(kDigestUser) + ":" + kRealm + ":" + password));
  return secrets::hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), false);
}

// Every text the dialog's controls hold, and its title.
std::string control_texts(const QWidget& dialog) {
  std::string texts = dialog.windowTitle().toStdString() + "\n";
  for (const QWidget* w : dialog.findChildren<QWidget*>()) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) texts += e->text().toStdString() + "\n";
    if (auto* l = qobject_cast<const QLabel*>(w)) texts += l->text().toStdString() + "\n";
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) texts += b->text().toStdString() + "\n";
    texts += w->toolTip().toStdString() + w->statusTip().toStdString() + w->windowTitle().toStdString();
  }
  return texts;
}

class SetupSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_test::App();
    std::remove(kDebugFile);
    ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0);
  }
  void TearDown() override {
    platform::SocketLayer::stop();
    std::remove(kDebugFile);
  }

  // The settings as the program reads them from its file.
  static setup::ChannelSettings settings_with(const char* password) {
    const std::string file = "lorimet-secrets.ini";
    std::ofstream(file) << "[General]\nDigestUser=" << kDigestUser << "\nDigestPassword=\"" << password
                        << "\"\nDdnsDomain=ddns.example.net\n";
    setup::ChannelSettings settings = setup::LoadSettings(file);
    std::remove(file.c_str());
    return settings;
  }

  static void click(const setup::CLorimetDlg& dlg, int id) {
    QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id)), Qt::LeftButton);
  }
  static void set(const setup::CLorimetDlg& dlg, int id, const std::string& text) {
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(id))->setText(QString::fromStdString(text));
  }
  static void connect_to(const setup::CLorimetDlg& dlg, const devsim::DeviceSim& sim) {
    set(dlg, 1000, sim.address());
    set(dlg, 1001, std::to_string(sim.port(Service::Rtsp)));
    click(dlg, 1002);
  }
};

TEST_F(SetupSecrets, AWholeSessionWritesAndShowsNoPasswordOrHash) {
  devsim::DeviceSimConfig cfg;
  cfg.bind = "127.0.15.20";
  cfg.update_port = -1;
  cfg.upgrade_port = -1;
  cfg.reboot_delay_ms = 100;
  cfg.rtsp_account = {kDigestUser, kDigestPassword};
  devsim::DeviceSim sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;

  const setup::ChannelSettings settings = settings_with(kDigestPassword);
  ASSERT_EQ(settings.digestPassword, kDigestPassword) << "the password is read from the file";
  dialog_test::MessageRecorder messages;
  std::string shown;
  secrets::OutputCapture output("captured-output.txt");
  {
    setup::CLorimetDlg dlg(settings);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    connect_to(dlg, sim);
    ASSERT_TRUE(dlg.Channel().IsOpen());
    shown += control_texts(dlg);
    set(dlg, 1003, "cam-77");
    click(dlg, 1005);  // Regist
    ASSERT_EQ(sim.state().ddns.user_id, "cam-77");
    shown += control_texts(dlg);
    click(dlg, 1006);  // Delete
    EXPECT_EQ(sim.state().ddns.enable, 0);
    shown += control_texts(dlg);
    set(dlg, 1008, "8081");
    click(dlg, 1010);  // ports: the device reboots, the dialog disconnects
    EXPECT_FALSE(dlg.Channel().IsOpen());
    shown += control_texts(dlg);
  }
  ASSERT_TRUE(
      sim.wait_for([&] { return sim.state().boots >= 2 && sim.port(Service::Rtsp) != 0; }, std::chrono::seconds(10)));
  {
    // A password the device refuses: the failure is shown, the password is not.
    setup::CLorimetDlg dlg(settings_with(kRefusedPassword));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    connect_to(dlg, sim);
    shown += control_texts(dlg);
  }
  const std::string program_output = output.stop();

  std::string message_texts;
  for (const QString& t : messages.Texts()) message_texts += t.toStdString() + "\n";
  EXPECT_FALSE(message_texts.empty()) << "the refused login and the reboot were shown";
  std::string wire;
  for (const auto& e : sim.journal(Service::Rtsp)) wire += e.bytes;
  EXPECT_NE(wire.find("Authorization: Digest"), std::string::npos) << "the digest login was made";
  const std::string debug_output = secrets::read_file(kDebugFile);
  EXPECT_FALSE(debug_output.empty());

  std::vector<secrets::Form> forms;
  for (const char* pw : {kDigestPassword, kRefusedPassword}) {
    for (auto& f : secrets::forms_of(std::string("password ") + pw, pw)) forms.push_back(f);
    forms.push_back({std::string("HA1 of ") + pw, "hex", ha1(pw)});
  }
  std::vector<std::string> found;
  for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{{"debugger output", debug_output},
                                                                                    {"program output", program_output},
                                                                                    {"message boxes", message_texts},
                                                                                    {"dialog controls", shown},
                                                                                    {"sent to the device", wire}})
    for (auto& line : secrets::findings(where, text, forms)) found.push_back(line);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  sim.stop();
}

}  // namespace
