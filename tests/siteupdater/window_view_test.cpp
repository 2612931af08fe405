// What the Qt window adds over its core, against simulated devices on the offscreen platform:
// a site file with a bad row opened through the window, a run whose progress and results show in
// the table, Stop and closing while jobs run, the report saved through the window, and a typed
// password that shows nowhere in the window or its files. SITEUPDATER_SCREENSHOT=FILE saves the
// window after the mixed run (the README's picture).
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <memory>
#include <set>

#include <devsim/device_sim.h>

#include "siteupdater/qt/progress_delegate.h"
#include "siteupdater/qt/site_window.h"
#include "tests/common/scoped_env.h"
#include "tests/common/sim_devices.h"
#include "tests/siteupdater/qt_support.h"

namespace {

using namespace std::chrono_literals;
using siteupdater::Column;
using siteupdater::SiteWindow;
using siteupdater_test::ScriptedPrompts;
using siteupdater_test::WaitFor;

// Drives a shown SiteWindow against simulated devices and reads the outcome back from the table
// model, the log view, the status bar and the saved files. Device() starts a simulator and gives
// its URL, OpenSite() writes such URLs into a site file and opens it through the window, and
// firmware and options are then set directly on Core(). An action starts the run, and WaitIdle()
// has to stand between that and reading final results. File names, answers and passwords are put
// into the shared prompts before the action that asks for them.
const std::string kNet = "127.47.5.";

// A file that cannot be opened reads as an empty text, just like an empty file, so a test that
// looks for the absence of something must also check that expected content is there.
QString ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class WindowView : public ::testing::Test {
 protected:
  void SetUp() override {
    siteupdater_test::App();
    ASSERT_TRUE(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("image.bin"));
    QFile f(firmware_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300000, '\x5a'));  // past the 64 KiB after which a slow device pauses
    // Closing writes out the buffered bytes before a run reads the file by its path.
    f.close();
    prompts_ = std::make_shared<ScriptedPrompts>();
    window_ = std::make_unique<SiteWindow>(dir_.filePath(QStringLiteral("settings.ini")), prompts_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // The window goes first, while the simulators and the prompts it works with still exist.
  void TearDown() override { window_.reset(); }

  // The host number is the last part of the address: Device(2, 1) is a type 2 device on
  // 127.47.5.1. The adjustment is made before the start because the simulator is started from the
  // finished configuration. The simulator stays in sims_ until the fixture ends. A failed start
  // throws, since ASSERT macros cannot be used in a function that returns a value.
  std::string Device(int type, int host, const std::function<void(devsim::DeviceSimConfig&)>& adjust = {}) {
    devsim::DeviceSimConfig cfg = e2e::device_config(type, kNet + std::to_string(host));
    if (adjust) adjust(cfg);
    sims_.push_back(upgrade_port_.start(cfg));
    if (!sims_.back()) throw std::runtime_error("a simulated device did not start");
    return e2e::url_of(*sims_.back());
  }

  // Opens a site file of these rows through the window's Open action.
  void OpenSite(const std::vector<std::string>& rows) {
    const QString path = dir_.filePath(QStringLiteral("site.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("url,user,password\n");
    for (const std::string& r : rows) f.write((r + "\n").c_str());
    f.close();
    prompts_->file_names.push_back(path);
    window_->Action("open")->trigger();
  }

  QString Cell(int row, Column column) const {
    return window_->Table()->model()->index(row, static_cast<int>(column)).data().toString();
  }
  int Rows() const { return window_->Table()->model()->rowCount(); }
  QString StatusBarText() const {
    // The label texts are joined without a separator, so look for a text that lies within one
    // label.
    QString all;
    for (const QLabel* l : window_->statusBar()->findChildren<QLabel*>()) all += l->text();
    return all;
  }
  void Select(int row) { window_->Table()->selectRow(row); }
  // Gives false if the core is still busy after 60 s, so callers assert the result before they
  // read cells.
  bool WaitIdle() {
    return WaitFor([&] { return !window_->Core().Busy(); }, 60s);
  }

  QTemporaryDir dir_;
  QString firmware_;
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims_;
  e2e::SiteUpgradePort upgrade_port_;
  // Rows with env:SITE_PW name this variable, which keeps the password itself out of the site
  // file.
  ScopedEnv password_env_{"SITE_PW", std::string(e2e::kPassword)};
  std::shared_ptr<ScriptedPrompts> prompts_;
  std::unique_ptr<SiteWindow> window_;
};

TEST_F(WindowView, ASiteWithABadRowRunsWithProgressAndResultsInTheTable) {
  const std::string pw = ",admin,env:SITE_PW";
  // Six rows are written and five are opened, because the third has two fields instead of three.
  // The table rows are then: 0 the slow device, 1 the type 1 device, 2 the one that answers -5, 3
  // the one already at version 700, and 4 the one whose account has another password. The expected
  // results below follow this order.
  OpenSite({Device(2, 1, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateReadPause] = "700"; }) + pw,
            Device(1, 2) + pw, "http://10.1.2.3/,admin",
            Device(2, 3, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateResult] = "-5"; }) + pw,
            Device(2, 4, [](devsim::DeviceSimConfig& c) { c.firmware_version = 700; }) + pw,
            Device(2, 5, [](devsim::DeviceSimConfig& c) {
              c.accounts = {{"admin", "another"}};
            }) + pw});
  ASSERT_EQ(prompts_->messages.size(), 1u);
  EXPECT_TRUE(prompts_->messages[0].text.contains(QStringLiteral("line 4: expected 3 fields")))
      << prompts_->AllMessages();
  ASSERT_EQ(Rows(), 5) << "the other rows are open";

  ASSERT_FALSE(window_->Core().SetFirmware(firmware_.toStdString()));
  siteupdater::RunOptions options;
  // The bound is inclusive: the device at exactly 700 is expected to be skipped.
  options.skip_at_least = 700;
  ASSERT_FALSE(window_->Core().SetOptions(options));
  window_->Table()->selectAll();
  // The check comes before the run so that the rows already hold its findings; the State cell is
  // read again after the run to see that they were kept.
  window_->Action("check")->trigger();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Cell(0, Column::Mac), QStringLiteral("00:1C:63:5A:0E:21")) << "the check's inventory";
  window_->Action("updateAll")->trigger();
  // The core must be busy as soon as trigger() returns, because the enabled states of the actions
  // are read right after it.
  ASSERT_TRUE(window_->Core().Busy());
  EXPECT_FALSE(window_->Action("updateAll")->isEnabled());
  EXPECT_TRUE(window_->Action("stop")->isEnabled());
  // What the slow device's progress cell shows while it runs: it moves.
  std::set<QString> progress_texts;
  // The wait condition doubles as a sampler: each poll records the cell before it looks at Busy(),
  // so the last poll still catches the final value. The sets keep distinct values, and three
  // different texts are enough to show movement.
  std::set<int> bar_values;
  ASSERT_TRUE(WaitFor(
      [&] {
        const QModelIndex cell = window_->Table()->model()->index(0, static_cast<int>(Column::Progress));
        progress_texts.insert(cell.data().toString());
        bar_values.insert(cell.data(siteupdater::ProgressDelegate::kRole).toInt());
        return !window_->Core().Busy();
      },
      60s));
  EXPECT_GE(progress_texts.size(), 3u) << "the progress cell moved";
  EXPECT_TRUE(bar_values.count(siteupdater::ProgressDelegate::kBusy)) << "a moving bar while nothing is counted";
  EXPECT_TRUE(bar_values.count(100));

  // Cells are compared by their beginning, so a reason may follow the result.
  const std::vector<QString> results{QStringLiteral("updated"), QStringLiteral("updated"), QStringLiteral("failed"),
                                     QStringLiteral("skipped"), QStringLiteral("start failed")};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(Cell(i, Column::Result).startsWith(results[i])) << Cell(i, Column::Result).toStdString();
  EXPECT_EQ(Cell(3, Column::Version), QStringLiteral("700"));
  EXPECT_EQ(Cell(0, Column::State), QStringLiteral("ok")) << "a run keeps what the check learnt";
  // The failed count takes in both the failed job and the one that could not start; with 2 updated
  // and 1 skipped that makes 5.
  EXPECT_TRUE(StatusBarText().contains(QStringLiteral("5 devices: 2 updated, 2 failed")))
      << StatusBarText().toStdString();
  // The log view follows the selected row, so the row is selected before its log is read.
  Select(1);
  EXPECT_TRUE(window_->LogView()->toPlainText().contains(QStringLiteral("device type 1, upgrade port")))
      << window_->LogView()->toPlainText().toStdString();

  if (const QByteArray shot = qgetenv("SITEUPDATER_SCREENSHOT"); !shot.isEmpty()) {
    window_->resize(1280, 560);
    Select(2);
    // Lets the resize and the new selection take effect before the picture is taken.
    QApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QString::fromLocal8Bit(shot)));
  }

  const QString report = dir_.filePath(QStringLiteral("report.csv"));
  prompts_->file_names.push_back(report);
  ASSERT_TRUE(window_->Action("saveReport")->isEnabled());
  window_->Action("saveReport")->trigger();
  // A report that was not written reads as empty and fails here as well.
  EXPECT_TRUE(ReadAll(report).startsWith(QStringLiteral("line,url,user,result,code,reason,type,address\n")));
}

// Stop by its shortcut, and closing the window while jobs run: the running job ends, no other
// starts; a close asks, and the window closes once the job has ended.
TEST_F(WindowView, StopAndCloseWhileJobsRun) {
  const std::string pw = ",admin,env:SITE_PW";
  OpenSite({Device(2, 11, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateReadPause] = "700"; }) + pw,
            Device(2, 12) + pw});
  ASSERT_FALSE(window_->Core().SetFirmware(firmware_.toStdString()));
  siteupdater::RunOptions options;
  // With one job at a time the second device has to wait behind the slow one; with two it could
  // already be running when the stop comes.
  options.parallel = 1;
  ASSERT_FALSE(window_->Core().SetOptions(options));
  // Closing comes second because it ends with the window hidden. Both passes use the same two
  // rows.
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "close" : "Ctrl+T");
    window_->Action("updateAll")->trigger();
    // The stop must meet a running job. If it came while row 0 was still waiting, that job could
    // be dropped before its turn as well.
    ASSERT_TRUE(WaitFor([&] { return !Cell(0, Column::State).isEmpty() && Cell(0, Column::State) != "waiting"; }, 20s));
    if (by_close) {
      prompts_->answers = {true};
      window_->close();
      EXPECT_TRUE(window_->isVisible()) << "the window stays while the job ends";
      // One question over both passes: the stop by shortcut asked nothing.
      EXPECT_EQ(prompts_->questions.size(), 1u);
    } else {
      QTest::keyClick(window_->Table(), Qt::Key_T, Qt::ControlModifier);
      // Stop is disabled at once, although the running job still has to end.
      EXPECT_FALSE(window_->Action("stop")->isEnabled());
    }
    ASSERT_TRUE(WaitIdle());
    // A stop does not break off the running job, which still ends as updated.
    EXPECT_TRUE(Cell(0, Column::Result).startsWith(QStringLiteral("updated")));
    EXPECT_EQ(Cell(1, Column::Result), QStringLiteral("not started: stopped before its turn"));
    if (by_close) {
      EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); }, 5s)) << "closed once the job ended";
    }
  }
}

// A password typed in the window is used, and shows nowhere: not in the table (texts and tips),
// the logs, the status bar, the labels, the title, the settings file, the site file or the report.
TEST_F(WindowView, ATypedPasswordShowsNowhere) {
  OpenSite({Device(2, 21) + ",admin,prompt", Device(1, 22) + ",admin,prompt"});
  ASSERT_FALSE(window_->Core().SetFirmware(firmware_.toStdString()));
  // One password is scripted for two devices that both ask for one, so the second can only succeed
  // if the answer is used for all.
  prompts_->passwords = {QString::fromLatin1(e2e::kPassword)};
  prompts_->password_for_all = true;
  window_->Action("updateAll")->trigger();
  ASSERT_TRUE(WaitIdle());
  // Shows that the password was really used; without this, not finding it later would prove
  // little.
  ASSERT_TRUE(Cell(1, Column::Result).startsWith(QStringLiteral("updated"))) << Cell(1, Column::Result).toStdString();

  const QString site = dir_.filePath(QStringLiteral("saved.csv"));
  const QString report = dir_.filePath(QStringLiteral("report.json"));
  // The names are taken in order, so the site file must be saved before the report.
  prompts_->file_names = {site, report};
  window_->Action("saveAs")->trigger();
  window_->Action("saveReport")->trigger();
  QString everything = ReadAll(site) + ReadAll(report) + ReadAll(dir_.filePath(QStringLiteral("settings.ini"))) +
                       QString::fromStdString(prompts_->AllMessages()) + window_->windowTitle() + StatusBarText();
  ASSERT_TRUE(ReadAll(report).contains(QStringLiteral("\"updated\"")));
  const QAbstractItemModel* model = window_->Table()->model();
  for (int r = 0; r < Rows(); ++r) {
    for (int c = 0; c < model->columnCount(); ++c)
      everything += model->index(r, c).data().toString() + model->index(r, c).data(Qt::ToolTipRole).toString();
    // The log view shows one row's log at a time, so each row is selected in turn.
    Select(r);
    everything += window_->LogView()->toPlainText();
  }
  for (const QLabel* label : window_->findChildren<QLabel*>()) everything += label->text() + label->toolTip();
  EXPECT_FALSE(everything.contains(QString::fromLatin1(e2e::kPassword))) << everything.toStdString();
}

}  // namespace
