// The window core over the site core and simulated devices, with a recording view: what a run,
// a check, a search and the site file do to the table, the messages and the exit status; that a
// password typed in the window goes nowhere it could be read; stop and close while jobs run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <devsim/device_sim.h>

#include "site/device_list.h"
#include "siteupdater/window_core.h"
#include "tests/common/scoped_env.h"
#include "tests/common/sim_devices.h"
#include "tests/siteupdater/recording_view.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace siteupdater;
using siteupdater_test::RecordingView;

// The loopback network of these tests' devices.
const std::string kNet = "127.47.3.";
// Nothing listens here: a connection is refused at once.
const std::string kUnreachable = "http://127.47.4.250:9/";

// Binary mode keeps the bytes as written, so text can be compared exactly. A file that cannot be
// opened reads as an empty string, so a check that something is absent needs another beside it
// that something is present.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A test starts its devices, writes a site file that names them, builds a core with Core(), gives
// it work and then calls WaitIdle() before it reads rows or files. One core and one view live at a
// time, held by the fixture, and the two environment variables last as long as the fixture does.
class WindowCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::current_path() / ("siteupdater_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    firmware_ = (dir_ / "image.bin").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete before a test names it to the core.
    std::ofstream(firmware_, std::ios::binary) << std::string(50000, '\x5a');
  }
  void TearDown() override {
    // The core goes before its directory, so the files it was given are still there while it is
    // destroyed.
    core_.reset();
    fs::remove_all(dir_);
  }

  // A device on kNet + `host`; the first type-1 device's upgrade port becomes the library's.
  devsim::DeviceSim& Device(int type, int host, const std::function<void(devsim::DeviceSimConfig&)>& adjust = {}) {
    devsim::DeviceSimConfig cfg = e2e::device_config(type, kNet + std::to_string(host));
    if (adjust) adjust(cfg);
    sims_.push_back(upgrade_port_.start(cfg));
    // It throws because the fatal ASSERT macros work only in functions that return void. The
    // reference returned below stays good when more devices are added, since the vector moves its
    // pointers and not the devices.
    if (!sims_.back()) throw std::runtime_error("a simulated device did not start");
    return *sims_.back();
  }

  // A site file of these lines after the header; its path.
  std::string SiteFile(const std::vector<std::string>& rows, const std::string& name = "site.csv") {
    std::string text = "url,user,password\n";
    for (const std::string& r : rows) text += r + "\n";
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // A window core with a view of its own (the one before goes first).
  SiteWindowCore& Core(WindowSettings settings = {}) {
    // The old core must go before view_ is replaced, because it was built on that view. A
    // reference from an earlier Core() call is dead from here on, so a test that calls this twice
    // must use the new one or core_.
    core_.reset();
    view_ = std::make_unique<RecordingView>();
    core_ = std::make_unique<SiteWindowCore>(*view_, std::move(settings));
    // The view needs its core before the test gives the core any work.
    view_->core = core_.get();
    return *core_;
  }

  // The condition reads core_ each time it is called, so it asks whichever core is current. The
  // result must be checked, because a run that outlasts the bound leaves rows unfinished.
  bool WaitIdle(std::chrono::milliseconds bound = 60s) {
    return view_->DeliverUntil([&] { return !core_->Busy(); }, bound);
  }

  // Row indexes from 0 to RowCount() - 1, in table order; an empty table gives an empty list.
  std::vector<int> AllRows() const {
    std::vector<int> rows(static_cast<std::size_t>(core_->RowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    return rows;
  }

  fs::path dir_;
  std::string firmware_;
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims_;
  e2e::SiteUpgradePort upgrade_port_;
  ScopedEnv password_env_{"SITE_PW", std::string(e2e::kPassword)};
  // Held unset, whatever the environment outside the test has, so that a row naming it can be
  // expected to fail.
  ScopedEnv unset_env_{"SITE_PW_UNSET", std::nullopt};
  std::unique_ptr<RecordingView> view_ = std::make_unique<RecordingView>();
  // Declared last and so destroyed first, before the view and the simulated devices it works with.
  std::unique_ptr<SiteWindowCore> core_;
};

// One run over a mixed site: each row ends with its result in fwupdate's words and its tone,
// its log holds the lines fwupdate prints for it, and the status bar has the tally.
TEST_F(WindowCore, AMixedRunEndsEachRowWithItsResultAndLog) {
  const std::string pw = ",admin,env:SITE_PW";
  auto& type2 = Device(2, 1);
  auto& type1 = Device(1, 2);
  // This device takes the job but reports a failed update, which is a different end from the two
  // rows below whose job fails at its start.
  auto& failing = Device(2, 3, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateResult] = "-5"; });
  auto& current = Device(2, 4, [](devsim::DeviceSimConfig& c) { c.firmware_version = 700; });
  auto& wrong = Device(2, 5, [](devsim::DeviceSimConfig& c) { c.accounts = {{"admin", "another"}}; });
  // The order of these seven rows is the order of the want table below. The last one adds to the
  // first device's URL, so that its text differs from row 0, and names the variable that is unset.
  const std::string site =
      SiteFile({e2e::url_of(type2) + pw, e2e::url_of(type1) + pw, e2e::url_of(failing) + pw, e2e::url_of(current) + pw,
                e2e::url_of(wrong) + pw, kUnreachable + pw, e2e::url_of(type2) + "x/,admin,env:SITE_PW_UNSET"});
  WindowSettings settings;
  // The limit is inclusive: the device set to version 700 above is skipped at a limit of 700.
  settings.options.skip_at_least = 700;
  SiteWindowCore& core = Core(settings);
  ASSERT_TRUE(core.Open(site));
  ASSERT_EQ(core.RowCount(), 7);
  // A true value here would be a problem with the file, so false means that the firmware was
  // taken.
  ASSERT_FALSE(core.SetFirmware(firmware_));

  core.UpdateAll();
  // The core is busy as soon as the call returns, before the view has delivered anything, so a
  // second run cannot slip in between.
  ASSERT_TRUE(core.Busy());
  EXPECT_FALSE(core.EnabledActions(AllRows()).update_all) << "one run at a time";
  EXPECT_TRUE(core.EnabledActions(AllRows()).stop);
  ASSERT_TRUE(WaitIdle());

  struct Want {
    std::string result;  // how the result begins
    Tone tone;
  };
  const std::vector<Want> want{
      {"updated", Tone::Good},
      {"updated", Tone::Good},
      {"failed: ", Tone::Bad},
      {"skipped: current (firmware version 700", Tone::Good},
      {"start failed: ", Tone::Bad},
      {"start failed: ", Tone::Bad},
      {"not started: the environment variable SITE_PW_UNSET is not set", Tone::Bad},
  };
  for (int i = 0; i < 7; ++i) {
    const SiteRow& row = core.Row(i);
    // rfind from position 0 can match only at the start, so this is a prefix test: "failed: "
    // accepts any reason after it, but not "start failed: ".
    EXPECT_EQ(row.result.rfind(want[i].result, 0), 0u) << "row " << i << ": " << row.result;
    EXPECT_EQ(row.tone, want[i].tone) << "row " << i;
    EXPECT_EQ(row.activity, Activity::Idle) << "row " << i;
    EXPECT_EQ(core.CellText(i, Column::Result), row.result);
    ASSERT_FALSE(row.log.empty()) << "row " << i;
    EXPECT_EQ(row.log.back(), row.result) << "the log ends with the result";
  }
  for (int i : {0, 1}) {
    EXPECT_EQ(core.Progress(i).percent, 100);
    EXPECT_EQ(core.Row(i).log.front(), "updating " + core.Row(i).url + " as admin");
    EXPECT_EQ(core.CellText(i, Column::Type), i == 0 ? "2" : "1") << "the type the job learnt";
  }
  const auto has_line = [&](int row, const std::string& begins) {
    const auto& log = core.Row(row).log;
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(begins, 0) == 0; });
  };
  EXPECT_TRUE(has_line(0, "device type 2, update port " + kNet + "1:"));
  EXPECT_TRUE(has_line(0, "result: action=firm&status=ok"));
  EXPECT_TRUE(has_line(1, "progress 100%"))
      << "the type-1 device's own progress: " << ::testing::PrintToString(core.Row(1).log);
  // No check was made in this test, so the version in this cell came from the update job that
  // decided to skip the row.
  EXPECT_EQ(core.CellText(3, Column::Version), "700");
  // The tally adds up to the seven rows: rows 0 and 1 updated, row 2 failed together with rows 4
  // and 5 whose start failed, row 6 not started and row 3 skipped, so 2 + 3 + 0 + 1 + 1 = 7.
  EXPECT_EQ(core.StatusText(), "7 devices: 2 updated, 3 failed, 0 timed out, 1 not started, 1 skipped (current)");
  EXPECT_TRUE(core.EnabledActions({}).save_report);
  EXPECT_EQ(view_->messages.size(), 0u) << view_->AllMessages();
}

// Stop and closing the window while jobs run: no new job starts, the running one ends as it
// would, the others are left "not started"; a close asks first, then waits for the end.
TEST_F(WindowCore, StopAndCloseLetTheRunningJobEndAndStartNoOther) {
  // Replaces the 50000 bytes from SetUp, which are fewer than 65536 and would not reach the pause.
  std::ofstream(firmware_, std::ios::binary) << std::string(300000, '\x5a');  // past the pause's 64 KiB
  auto& slow = Device(2, 11, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateReadPause] = "800"; });
  auto& other = Device(2, 12);
  const std::string pw = ",admin,env:SITE_PW";
  // Rows 1 and 2 both lead to the second device, so its one journal shows whether either of them
  // was started.
  const std::string site = SiteFile({e2e::url_of(slow) + pw, e2e::url_of(other) + pw, e2e::url_of(other) + "b/" + pw});
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "closing the window" : "Stop");
    WindowSettings settings;
    // With one job at a time, row 0 runs while rows 1 and 2 are still waiting when the stop comes.
    settings.options.parallel = 1;
    SiteWindowCore& core = Core(settings);
    ASSERT_TRUE(core.Open(site));
    ASSERT_FALSE(core.SetFirmware(firmware_));
    core.UpdateAll();
    // Row 0 must have left the queue before the stop; stopped sooner, it could end as "not
    // started" like the others.
    ASSERT_TRUE(view_->DeliverUntil([&] { return core.Row(0).activity != Activity::Waiting; }, 20s));
    if (by_close) {
      // The answer has to be in place first, since the question is put inside CanClose() itself.
      // Even after a yes the call returns false, because a job is still running.
      view_->answers = {true};
      EXPECT_FALSE(core.CanClose()) << "the window stays until the job has ended";
      EXPECT_EQ(view_->questions.size(), 1u);
    } else {
      core.Stop();
    }
    EXPECT_FALSE(core.EnabledActions({}).stop) << "stopping already";
    EXPECT_NE(core.StatusText().find("stopping"), std::string::npos) << core.StatusText();
    ASSERT_TRUE(WaitIdle());
    // The stop does not cut off the job in progress: row 0 still ends as updated, so its device is
    // not left with half an image.
    EXPECT_EQ(core.Row(0).result.rfind("updated", 0), 0u) << core.Row(0).result;
    for (int i : {1, 2}) EXPECT_EQ(core.Row(i).result, "not started: stopped before its turn");
    // The devices are shared by both passes and the journal is never cleared, so zero in the
    // second pass covers the first as well.
    EXPECT_EQ(other.journal(devsim::Service::Update).size(), 0u) << "no job started after the stop";
    // After a close the core itself asks the view to close, once the run has ended. After a plain
    // Stop the window stays open.
    EXPECT_EQ(view_->close_requests, by_close ? 1 : 0);
  }
}

// A check fills the inventory columns as the devices answered, texts as sent, and says per row
// whether it can take the update; nothing is sent.
TEST_F(WindowCore, ACheckFillsTheInventoryAndSaysWhetherEachRowCanTakeTheUpdate) {
  auto& korean = Device(2, 21, [](devsim::DeviceSimConfig& c) {
    c.firmware_version_text = "V3.50.0-640 \xEC\x9E\xA5\xEC\xB9\x98";  // "장치"
    c.mac = "00:1C:63:AA:BB:CC";
  });
  auto& type1 = Device(1, 22);
  auto& current = Device(2, 23, [](devsim::DeviceSimConfig& c) { c.firmware_version = 700; });
  auto& wrong = Device(2, 24, [](devsim::DeviceSimConfig& c) { c.accounts = {{"admin", "another"}}; });
  const std::string pw = ",admin,env:SITE_PW";
  WindowSettings settings;
  // The limit splits the devices that answer: 640 and 620 are below 700 and can be updated, while
  // 700 is current.
  settings.options.skip_at_least = 700;
  SiteWindowCore& core = Core(settings);
  ASSERT_TRUE(core.Open(SiteFile({e2e::url_of(korean) + pw, e2e::url_of(type1) + pw, e2e::url_of(current) + pw,
                                  e2e::url_of(wrong) + pw, kUnreachable + pw})));
  // No firmware was set on this core, so a check works without a firmware file.
  core.Check(AllRows());
  ASSERT_TRUE(WaitIdle());
  struct Want {
    std::string state, type, firmware, version, result;
  };
  // The first row's firmware text is kept whole, with its Korean suffix, while the Version cell
  // holds just 640. Rows that could not be read leave the inventory cells empty instead of showing
  // a guess.
  const std::vector<Want> want{
      {"ok", "2", "V3.50.0-640 \xEC\x9E\xA5\xEC\xB9\x98", "640", "can be updated"},
      {"ok", "1", "V3.50.0-620", "620", "can be updated"},
      {"ok", "2", "V3.50.0-700", "700", "current"},
      {"login refused", "", "", "", "no: login refused"},
      {"unreachable", "", "", "", "no: unreachable"},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(core.CellText(i, Column::State), want[i].state);
    EXPECT_EQ(core.CellText(i, Column::Type), want[i].type);
    EXPECT_EQ(core.CellText(i, Column::Firmware), want[i].firmware);
    EXPECT_EQ(core.CellText(i, Column::Version), want[i].version);
    EXPECT_EQ(core.CellText(i, Column::Result), want[i].result);
  }
  EXPECT_EQ(core.CellText(0, Column::Mac), "00:1C:63:AA:BB:CC");
  // Rows 0 and 1 can be updated, row 2 is current, and rows 3 and 4 cannot: 2 + 1 + 2 = 5.
  EXPECT_EQ(core.StatusText(), "checked 5 devices: 2 can be updated, 1 current, 2 cannot");
  EXPECT_FALSE(core.EnabledActions({}).save_report) << "a check is no run";
  for (const auto& sim : sims_) EXPECT_EQ(sim->journal(devsim::Service::Update).size(), 0u);
}

// Find devices adds each device that answered in the range (one that refused the login too),
// once; saved, the site is a device list fwupdate reads, with the inventory and no password.
TEST_F(WindowCore, FindDevicesAddsWhatAnsweredOnceAndTheSiteSavesAsADeviceList) {
  auto& first = Device(2, 31);
  // A search asks one port at each address of its range, so the other two devices are put on the
  // port the first one got.
  const int port = first.port(devsim::Service::Http);
  Device(1, 32, [&](devsim::DeviceSimConfig& c) { c.http_port = port; });
  Device(2, 33, [&](devsim::DeviceSimConfig& c) {
    c.http_port = port;
    c.faults[devsim::fault::kHttpRefuseLogin] = "";
  });
  SiteWindowCore& core = Core();
  ASSERT_TRUE(core.RangeProblem(kNet + "31-" + kNet + "34").value_or("") == "");
  // A /16 holds 65536 addresses.
  EXPECT_TRUE(core.RangeProblem("10.0.0.0/16")) << "more than a search may ask";
  EXPECT_TRUE(core.RangeProblem("10.1.2"));
  // The second round finds the same devices again and must leave three rows, not six.
  for (int round = 0; round < 2; ++round) {
    core.FindDevices(kNet + "31-" + kNet + "34", port, "admin", Secret(e2e::kPassword), 8, 500);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(core.RowCount(), 3) << "round " << round;
  }
  EXPECT_EQ(core.CellText(0, Column::State), "ok");
  EXPECT_EQ(core.CellText(1, Column::Type), "1");
  EXPECT_EQ(core.CellText(2, Column::State), "login refused");
  // Four addresses, 31 to 34, were asked. No device was started at 34, so three were found, and
  // the one that refused the login counts.
  EXPECT_EQ(core.StatusText(), "found 3 devices at 4 of 4 addresses");

  const fs::path saved = dir_ / "found.csv";
  ASSERT_TRUE(core.SaveAs(saved.string()));
  const std::string text = read_file(saved);
  EXPECT_EQ(text.find(e2e::kPassword), std::string::npos);
  const site::DeviceList list = site::read_device_list(text);
  EXPECT_TRUE(list.problems.empty()) << text;
  ASSERT_EQ(list.devices.size(), 3u);
  EXPECT_EQ(list.devices[0].url, "http://" + kNet + "31:" + std::to_string(port) + "/");
  // The password used for the search is not written; the saved row says to prompt for it instead.
  EXPECT_EQ(list.devices[0].password_source.describe(), "prompt");

  // Leaves out the Result column, so that two cores are compared by what is known of the devices
  // and not by what was last done to them.
  const auto inventory = [](const SiteWindowCore& c) {
    std::vector<std::string> cells;
    for (int i = 0; i < c.RowCount(); ++i)
      for (Column column :
           {Column::Address, Column::State, Column::Type, Column::Firmware, Column::Version, Column::Mac})
        cells.push_back(c.CellText(i, column));
    return cells;
  };
  // Must be taken before the next Core() call, which destroys the core that the reference points
  // to.
  const std::vector<std::string> found = inventory(core);
  SiteWindowCore& again = Core();
  ASSERT_TRUE(again.Open(saved.string()));
  EXPECT_EQ(inventory(again), found) << "the inventory read back";
}

// A site file with rows that cannot be read: each named by its line, the others open, and a
// save keeps the bad lines as comments so that nothing is lost.
TEST_F(WindowCore, UnreadableRowsAreNamedByLineAndKeptWhenTheSiteIsSaved) {
  const std::string site = SiteFile({"http://10.1.2.3/,admin,env:SITE_PW", "http://10.1.2.4/,admin",
                                     "http://10.1.2.5/,admin,\"env:X", "http://10.1.2.6/,admin,prompt"});
  SiteWindowCore& core = Core();
  ASSERT_TRUE(core.Open(site));
  EXPECT_EQ(core.RowCount(), 2);
  ASSERT_EQ(view_->messages.size(), 1u);
  EXPECT_EQ(view_->messages[0].kind, MessageKind::Warning);
  EXPECT_NE(view_->messages[0].text.find("line 3: expected 3 fields"), std::string::npos) << view_->messages[0].text;
  EXPECT_NE(view_->messages[0].text.find("line 4: "), std::string::npos) << view_->messages[0].text;
  ASSERT_TRUE(core.Save());
  const std::string text = read_file(site);
  // The bad line is kept as it was typed, with a # in front, so a person can still repair it by
  // hand.
  EXPECT_NE(text.find("#http://10.1.2.4/,admin\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#http://10.1.2.5/,admin,\"env:X\n"), std::string::npos) << text;
  view_->messages.clear();
  // A new core and view read the saved file. The kept lines are comments now, so the same two rows
  // open and no warning comes. From here on the test uses core_, as the earlier reference is dead.
  ASSERT_TRUE(Core().Open(site));
  EXPECT_EQ(core_->RowCount(), 2);
  EXPECT_TRUE(view_->messages.empty()) << view_->AllMessages();

  // The file's one row is unreadable, so nothing is left to open: Open() fails and the two rows
  // already in the table stay.
  const std::string empty = SiteFile({"not,a"}, "bad.csv");
  view_->messages.clear();
  EXPECT_FALSE(core_->Open(empty));
  EXPECT_EQ(core_->RowCount(), 2) << "the table stays as it was";
  ASSERT_EQ(view_->messages.size(), 1u);
  EXPECT_NE(view_->messages[0].text.find("line 2"), std::string::npos) << view_->messages[0].text;
}

// A password typed in the window is used and goes nowhere else: not into the site file, the
// reports, the settings, the rows' texts and logs, or any message.
TEST_F(WindowCore, ATypedPasswordIsUsedAndAppearsNowhere) {
  auto& device = Device(2, 41);
  auto& other = Device(1, 42);
  SiteWindowCore& core = Core();
  ASSERT_TRUE(core.Open(SiteFile({e2e::url_of(device) + ",admin,prompt", e2e::url_of(other) + ",admin,prompt"})));
  ASSERT_FALSE(core.SetFirmware(firmware_));
  // A single answer is queued, given for all rows. The second row's login works without a question
  // of its own, and so does the later update on the same core.
  view_->passwords = {e2e::kPassword};
  view_->password_for_all = true;
  core.Check(AllRows());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(view_->password_questions.size(), 1u) << "one answer for all";
  EXPECT_EQ(core.CellText(1, Column::State), "ok");
  core.UpdateAll();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(view_->password_questions.size(), 1u) << "kept for this session";
  EXPECT_EQ(core.Row(1).result.rfind("updated", 0), 0u) << core.Row(1).result;
  ASSERT_FALSE(core.SetLogin(true, "admin", Secret(e2e::kPassword)));
  core.FindDevices(kNet + "41", device.port(devsim::Service::Http), "admin", Secret(), 4, 500);
  ASSERT_TRUE(WaitIdle());

  ASSERT_TRUE(core.SaveAs((dir_ / "saved.csv").string()));
  ASSERT_TRUE(core.SaveReport((dir_ / "report.json").string(), ReportFormat::Json));
  ASSERT_TRUE(core.SaveReport((dir_ / "report.csv").string(), ReportFormat::Csv));
  // Gathers what the core wrote or showed into one string, so that a single search for the
  // password covers files, messages, settings, cells, logs and titles.
  std::string everything = read_file(dir_ / "saved.csv") + read_file(dir_ / "report.json") +
                           read_file(dir_ / "report.csv") + view_->AllMessages();
  for (const WindowSettings& s : view_->saved_settings) everything += format_settings(s);
  for (int i = 0; i < core.RowCount(); ++i) {
    for (int c = 0; c < kColumnCount; ++c) everything += core.CellText(i, static_cast<Column>(c)) + "\n";
    for (const std::string& line : core.LogOf(i)) everything += line + "\n";
  }
  everything += core.StatusText() + core.LoginText() + core.Title();
  // Shows that the report was really written and read; a missing file would read as empty and the
  // search below would pass for nothing.
  EXPECT_NE(read_file(dir_ / "report.json").find("\"updated\""), std::string::npos);
  EXPECT_EQ(everything.find(e2e::kPassword), std::string::npos) << everything;
}

// Unattended: the run a person would start, then the exit status `fwupdate batch` gives; what
// it cannot start starts nothing.
TEST_F(WindowCore, UnattendedRunsLeaveWithTheBatchExitStatus) {
  auto& good = Device(2, 51);
  auto& failing = Device(2, 52, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateResult] = "-5"; });
  const std::string pw = ",admin,env:SITE_PW";
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    bool firmware;
    int exit;
  };
  // An unanswered prompt is a failure of that device, so the run still takes place and reports. A
  // missing firmware file or an unreadable row is a usage error that stops the whole run, although
  // a person opening the same site would get its good rows.
  const std::vector<Case> cases{
      {"all updated", {e2e::url_of(good) + pw}, true, kExitUpdated},
      {"a device failed", {e2e::url_of(good) + pw, e2e::url_of(failing) + pw}, true, kExitDeviceFailed},
      {"a prompt nobody answers", {e2e::url_of(good) + ",admin,prompt"}, true, kExitDeviceFailed},
      {"no firmware file", {e2e::url_of(good) + pw}, false, kExitUsage},
      {"a row that cannot be read", {e2e::url_of(good) + pw, "x"}, true, kExitUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same device serves each case and its journal keeps growing, so "nothing was started" is
    // judged against the count before this case.
    const std::size_t before = good.journal(devsim::Service::Update).size();
    SiteWindowCore& core = Core();
    CommandLine line;
    line.site_file = SiteFile(c.rows);
    line.firmware = c.firmware ? firmware_ : (dir_ / "missing.bin").string();
    line.update_all = line.exit_when_done = true;
    line.report = (dir_ / "report.json").string();
    // The cases share one report path, so the report of the case before has to go, or the check
    // that none was written would find it.
    fs::remove(line.report);
    core.Start(line);
    // Waits for the exit status and not for an idle core, because a core that starts nothing may
    // be idle from the beginning.
    ASSERT_TRUE(view_->DeliverUntil([&] { return view_->exit_code.has_value(); }, 60s));
    EXPECT_EQ(*view_->exit_code, c.exit) << view_->AllMessages();
    EXPECT_TRUE(view_->messages.empty()) << "nobody is there to close a message: " << view_->AllMessages();
    EXPECT_TRUE(view_->questions.empty() && view_->password_questions.empty());
    EXPECT_TRUE(view_->saved_settings.empty()) << "an unattended run changes no setting";
    // A usage error leaves no trace on the device and no report. The other cases write a report
    // even when a device failed.
    if (c.exit == kExitUsage) {
      EXPECT_EQ(good.journal(devsim::Service::Update).size(), before) << "nothing was started";
      EXPECT_FALSE(fs::exists(line.report));
    } else {
      EXPECT_NE(read_file(line.report).find("\"summary\""), std::string::npos);
    }
  }
}

}  // namespace
