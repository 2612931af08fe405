// fwupdate against a small simulated site before, during and after an update: what `info` and
// `batch --check` report for devices of both types, one with a wrong password, one unreachable
// and one without the update function; and that no password shows in any output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/common/e2e_support.h"
#include "tests/tools/fwupdate/process.h"
#include "tools/fwupdate/text_width.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devsim::Service;
using e2e::kPassword;
using e2e::kUser;

// Nothing listens here: a connection is refused at once.
const std::string kUnreachable = "http://127.0.34.250:9/";

// Five devices: type 2 and type 1 that can be updated, type 2 reached with a wrong password,
// an address where nothing answers, and type 2 whose web server lacks the update function list.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("site_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void start_site(const std::string& net) {
    type2_ = e2e::start_device(e2e::device_config(2, net + "1"));
    devsim::DeviceSimConfig t1 = e2e::device_config(1, net + "2");
    t1.firmware_version = 610;
    type1_ = e2e::start_device(t1);
    wrong_ = e2e::start_device(e2e::device_config(2, net + "3"));
    devsim::DeviceSimConfig no_fn = e2e::device_config(2, net + "4");
    no_fn.faults[devsim::fault::kHttpOmit] = "Server.Update.function";
    no_function_ = e2e::start_device(no_fn);
    ASSERT_TRUE(type2_ && type1_ && wrong_ && no_function_);
    env_ = {{"DEVICE_PW", kPassword},
            {"WRONG_PW", "not-the-password"},
            {"IPMESTRAL_PORT", std::to_string(type1_->port(Service::Upgrade))}};
  }

  proc::Result info(const std::string& url, const std::string& password_var, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{FWUPDATE_PATH, "info", url, "--user", kUser, "--password-env", password_var};
    args.insert(args.end(), extra.begin(), extra.end());
    return proc::run(args, env_, 60s);
  }

  proc::Result batch(const fs::path& list, std::vector<std::string> extra) {
    std::vector<std::string> args{FWUPDATE_PATH, "batch", list.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return proc::run(args, env_, 120s);
  }

  // The site's device list: the four devices and the unreachable address.
  fs::path site_list() {
    const fs::path list = dir_ / "site.csv";
    std::ofstream csv(list);
    csv << "url,user,password\n";
    csv << e2e::url_of(*type2_) << "," << kUser << ",env:DEVICE_PW\n";
    csv << e2e::url_of(*type1_) << "," << kUser << ",env:DEVICE_PW\n";
    csv << e2e::url_of(*wrong_) << "," << kUser << ",env:WRONG_PW\n";
    csv << kUnreachable << "," << kUser << ",env:DEVICE_PW\n";
    csv << e2e::url_of(*no_function_) << "," << kUser << ",env:DEVICE_PW\n";
    return list;
  }

  static std::string slurp(const fs::path& path) { return e2e::read_file(path); }

  static void expect_no_password(const proc::Result& r) {
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
  }

  fs::path dir_;
  std::unique_ptr<devsim::DeviceSim> type2_, type1_, wrong_, no_function_;
  std::map<std::string, std::string> env_;
};

TEST_F(Site, InfoReportsEachDeviceAsJsonWithItsExitStatus) {
  start_site("127.0.34.");
  struct Case {
    std::string url, password_var;
    int status;
    nlohmann::json fields;  // each must be in the object with this value
  };
  const std::string port2 = std::to_string(type2_->port(Service::Update));
  const Case cases[] = {
      {e2e::url_of(*type2_),
       "DEVICE_PW",
       0,
       {{"state", "ok"},
        {"reachable", true},
        {"login_accepted", true},
        {"device_type", 2},
        {"firmware_version_text", "V3.50.0-620"},
        {"firmware_version", 620},
        {"mac", "00:1C:63:5A:0E:21"},
        {"update_functions", "1000, 2000"},
        {"update_function_offered", true},
        {"update_enable", "yes"},
        {"update_port", std::stoi(port2)},
        {"can_update", true},
        {"blocker", nullptr}}},
      {e2e::url_of(*type1_),
       "DEVICE_PW",
       0,
       {{"state", "ok"},
        {"device_type", 1},
        {"firmware_version", 610},
        {"needs_credential_digest", false},
        {"can_update", true}}},
      {e2e::url_of(*wrong_),
       "WRONG_PW",
       2,
       {{"state", "login refused"},
        {"reachable", true},
        {"login_accepted", false},
        {"code", -46},
        {"device_type", nullptr},
        {"can_update", false}}},
      {kUnreachable,
       "DEVICE_PW",
       2,
       {{"state", "unreachable"}, {"reachable", false}, {"code", -41}, {"can_update", false}}},
      {e2e::url_of(*no_function_),
       "DEVICE_PW",
       1,
       {{"state", "refused"},
        {"device_type", 2},
        {"firmware_version", 620},
        {"update_function_offered", false},
        {"can_update", false},
        {"blocker", "update function list not read"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const proc::Result r = info(c.url, c.password_var, {"--json"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    expect_no_password(r);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["url"], c.url);
    // A missing key fails the case (a const object's [] would read past the end).
    for (const auto& [key, value] : c.fields.items())
      EXPECT_EQ(j.contains(key) ? j.at(key) : nlohmann::json("(missing)"), value) << key << " in " << j.dump();
  }
  // Asking changes nothing.
  for (const auto* sim : {type2_.get(), type1_.get(), no_function_.get()}) EXPECT_TRUE(sim->firmware().empty());
}

TEST_F(Site, InfoLinesForAPerson) {
  start_site("127.0.35.");
  const proc::Result t2 = info(e2e::url_of(*type2_), "DEVICE_PW");
  EXPECT_EQ(t2.status, 0) << t2.err;
  for (const std::string& line : std::vector<std::string>{
           "device type       2\n", "firmware version  V3.50.0-620 (620)\n", "MAC               00:1C:63:5A:0E:21\n",
           "update functions  1000, 2000 (2000 offered)\n",
           "update port       " + std::to_string(type2_->port(Service::Update)) + "\n", "can update        yes\n"})
    EXPECT_NE(t2.out.find(line), std::string::npos) << line << " in\n" << t2.out;

  const proc::Result t1 = info(e2e::url_of(*type1_), "DEVICE_PW");
  EXPECT_EQ(t1.status, 0) << t1.err;
  EXPECT_NE(t1.out.find("credential digest not needed (below 620)\n"), std::string::npos) << t1.out;

  const proc::Result missing = info(e2e::url_of(*no_function_), "DEVICE_PW");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("refused           Server.Update.function: -3\n"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("can update        no: update function list not read\n"), std::string::npos);

  const proc::Result away = info(kUnreachable, "DEVICE_PW");
  EXPECT_EQ(away.status, 2);
  EXPECT_NE(away.out.find("reachable         no (-41)\n"), std::string::npos) << away.out;
  for (const proc::Result* r : {&t2, &t1, &missing, &away}) expect_no_password(*r);
}

TEST_F(Site, BatchCheckPrintsATableAndWritesCsvAndJsonWithoutUpdating) {
  start_site("127.0.36.");
  const fs::path list = site_list(), csv = dir_ / "check.csv", report = dir_ / "check.json";
  const proc::Result r =
      batch(list, {"--check", "--parallel", "3", "--csv", csv.string(), "--report", report.string()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;  // one unreachable, one login refused
  expect_no_password(r);

  // The table: a header and a row per device, each column starting at the same place.
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0].rfind("line  url", 0), 0u) << lines[0];
  for (const char* column : {"state", "type", "firmware", "version", "mac", "update"}) {
    const std::size_t at = lines[0].find(column);
    ASSERT_NE(at, std::string::npos) << column;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_NE(lines[i][at], ' ') << column;  // a value, or the first letter of one, starts there
      EXPECT_EQ(lines[i][at - 1], ' ') << column;
    }
  }
  EXPECT_NE(lines[1].find(" ok "), std::string::npos);
  EXPECT_NE(lines[1].find("V3.50.0-620  620"), std::string::npos);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "yes");
  EXPECT_NE(lines[3].find("login refused"), std::string::npos);
  EXPECT_NE(lines[4].find("unreachable"), std::string::npos);
  EXPECT_NE(lines[5].find("no: update function list not read"), std::string::npos);

  // CSV: the same columns, fields with commas quoted.
  const std::string table = slurp(csv);
  EXPECT_EQ(table.substr(0, table.find('\n')), "line,url,state,type,firmware,version,mac,update");
  EXPECT_NE(table.find("\n2," + e2e::url_of(*type2_) + ",ok,2,V3.50.0-620,620,00:1C:63:5A:0E:21,yes\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\n3," + e2e::url_of(*type1_) + ",ok,1,V3.50.0-610,610,00:1C:63:5A:0E:21,yes\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\n5," + kUnreachable + ",unreachable,,,,,no: unreachable\n"), std::string::npos) << table;

  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(j["summary"]["devices"], 5);
  EXPECT_EQ(j["summary"]["can_update"], 2);
  EXPECT_EQ(j["summary"]["cannot_update"], 3);
  ASSERT_EQ(j["devices"].size(), 5u);
  EXPECT_EQ(j["devices"][0]["update_port"], type2_->port(Service::Update));
  EXPECT_EQ(j["devices"][1]["needs_credential_digest"], false);
  EXPECT_EQ(j["devices"][2]["state"], "login refused");
  EXPECT_EQ(j["devices"][3]["line"], 5);
  EXPECT_EQ(j["devices"][4]["refusals"][0], "Server.Update.function: -3");
  for (const fs::path& f : {csv, report}) EXPECT_EQ(slurp(f).find(kPassword), std::string::npos);
  for (const auto* sim : {type2_.get(), type1_.get(), no_function_.get()}) {
    EXPECT_TRUE(sim->firmware().empty());
    EXPECT_TRUE(sim->journal(sim->type() == 2 ? Service::Update : Service::Upgrade).empty());
  }

  // --json: the same report on standard output.
  const proc::Result as_json = batch(list, {"--check", "--json"});
  EXPECT_EQ(as_json.status, 2);
  EXPECT_EQ(nlohmann::json::parse(as_json.out)["devices"].size(), 5u);
  expect_no_password(as_json);
}

// A row whose password source gives nothing (a variable that is not set, a file that cannot be
// read) is not asked: its device hears nothing, its row says why, and the check exits with 2
// although every device that was asked answered.
TEST_F(Site, BatchCheckExitsWithTwoForARowWithoutItsPassword) {
  auto asked = e2e::start_device(e2e::device_config(2, "127.0.42.1"));
  auto unset = e2e::start_device(e2e::device_config(2, "127.0.42.2"));
  auto no_file = e2e::start_device(e2e::device_config(1, "127.0.42.3"));
  ASSERT_TRUE(asked && unset && no_file);
  env_ = {{"DEVICE_PW", kPassword}};
  const fs::path list = dir_ / "site.csv", report = dir_ / "check.json";
  const std::string missing = (dir_ / "no-such-password-file").string();
  {
    std::ofstream csv(list);
    csv << e2e::url_of(*asked) << "," << kUser << ",env:DEVICE_PW\n";
    csv << e2e::url_of(*unset) << "," << kUser << ",env:SITE_TEST_UNSET_PASSWORD\n";
    csv << e2e::url_of(*no_file) << "," << kUser << ",file:" << missing << "\n";
  }
  const proc::Result r = batch(list, {"--check", "--report", report.string()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("not asked"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no: the environment variable SITE_TEST_UNSET_PASSWORD is not set\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("no: the password file " + missing + " cannot be read\n"), std::string::npos) << r.out;
  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  ASSERT_EQ(j["devices"].size(), 3u);
  EXPECT_EQ(j["devices"][0]["state"], "ok");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(j["devices"][i]["state"], "not asked");
    EXPECT_EQ(j["devices"][i]["can_update"], false);
  }
  EXPECT_EQ(j["summary"]["can_update"], 1);
  EXPECT_EQ(j["summary"]["cannot_update"], 2);
  EXPECT_FALSE(asked->journal(Service::Http).empty());
  EXPECT_TRUE(unset->journal(Service::Http).empty());
  EXPECT_TRUE(no_file->journal(Service::Http).empty());

  // The same list without those rows: every device answered, exit 0.
  std::ofstream(list) << e2e::url_of(*asked) << "," << kUser << ",env:DEVICE_PW\n";
  const proc::Result ok = batch(list, {"--check"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
}

// The device's own texts, Korean included, show as the device sent them, and the table stays
// lined up around them. (A text in another code page is checked where the simulator runs in the
// test's process: devsim-host takes its configuration as JSON, which carries UTF-8 only.)
TEST_F(Site, KoreanDeviceTextsShowAsSent) {
  const std::string kVersion = "V3.50.0-620 \xEC\xA0\x95\xC2\xB7\xEB\xB3\xB4";  // "정·보"
  const std::string kMac = "\xEC\x97\x86\xEC\x9D\x8C";                          // "없음"
  devsim::DeviceSimConfig cfg = e2e::device_config(2, "127.0.42.11");
  cfg.firmware_version_text = kVersion;
  cfg.mac = kMac;
  auto korean = e2e::start_device(cfg);
  auto plain = e2e::start_device(e2e::device_config(2, "127.0.42.12"));
  ASSERT_TRUE(korean && plain);
  env_ = {{"DEVICE_PW", kPassword}};
  const proc::Result info_json = info(e2e::url_of(*korean), "DEVICE_PW", {"--json"});
  EXPECT_EQ(info_json.status, 0) << info_json.out << info_json.err;
  const nlohmann::json j = nlohmann::json::parse(info_json.out);
  EXPECT_EQ(j["firmware_version_text"], kVersion);
  EXPECT_EQ(j["firmware_version"], 620);
  EXPECT_EQ(j["mac"], kMac);
  const proc::Result lines = info(e2e::url_of(*korean), "DEVICE_PW");
  EXPECT_NE(lines.out.find("firmware version  " + kVersion + " (620)\n"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("MAC               " + kMac + "\n"), std::string::npos) << lines.out;

  const fs::path list = dir_ / "site.csv";
  {
    std::ofstream csv(list);
    for (const auto* sim : {korean.get(), plain.get()}) csv << e2e::url_of(*sim) << "," << kUser << ",env:DEVICE_PW\n";
  }
  const proc::Result check = batch(list, {"--check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::vector<std::string> rows;
  std::istringstream in(check.out);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << check.out;
  EXPECT_NE(rows[1].find(kVersion), std::string::npos) << rows[1];
  // "update" starts on the same screen column in every row: the wide syllables take two
  // columns each, however many bytes they have.
  const auto column_of_update = [](const std::string& line) {
    return fwupdate::display_width(line.substr(0, line.rfind("  ") + 2));
  };
  EXPECT_EQ(column_of_update(rows[1]), column_of_update(rows[0])) << check.out;
  EXPECT_EQ(column_of_update(rows[2]), column_of_update(rows[0])) << check.out;
#ifndef _WIN32
  // A text in the Korean code page (CP949 "정보") is no UTF-8: the JSON output replaces those
  // bytes and stays valid, the lines for a person carry them unchanged.
  devsim::DeviceSimConfig legacy = e2e::device_config(2, "127.0.42.13");
  legacy.firmware_version_text = "V3.50.0-620 \xC1\xA4\xBA\xB8";
  auto cp949 = e2e::start_device(legacy);
  ASSERT_TRUE(cp949);
  const proc::Result replaced = info(e2e::url_of(*cp949), "DEVICE_PW", {"--json"});
  EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
  EXPECT_EQ(nlohmann::json::parse(replaced.out)["firmware_version_text"],
            "V3.50.0-620 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  const proc::Result raw = info(e2e::url_of(*cp949), "DEVICE_PW");
  EXPECT_NE(raw.out.find("V3.50.0-620 \xC1\xA4\xBA\xB8 (620)\n"), std::string::npos) << raw.out;
#endif
}

TEST_F(Site, DevicesAtTheTargetVersionAreSkippedAndTheirStorageStaysEmpty) {
  // A type-2 and a type-1 device at version 620 and a type-2 device at 610.
  devsim::DeviceSimConfig current2 = e2e::device_config(2, "127.0.37.1");
  devsim::DeviceSimConfig current1 = e2e::device_config(1, "127.0.37.2");
#ifndef _WIN32
  // Where the simulator keeps received files. On Windows it runs on the far side of devsim-host,
  // which cannot take a Windows path; what it keeps in memory is checked on both.
  current2.storage_dir = (dir_ / "current2").string();
  current1.storage_dir = (dir_ / "current1").string();
#endif
  devsim::DeviceSimConfig old2 = e2e::device_config(2, "127.0.37.3");
  old2.firmware_version = 610;
  auto a = e2e::start_device(current2), b = e2e::start_device(current1), c = e2e::start_device(old2);
  ASSERT_TRUE(a && b && c);
  env_ = {{"DEVICE_PW", kPassword}, {"IPMESTRAL_PORT", std::to_string(b->port(Service::Upgrade))}};
  const fs::path list = dir_ / "site.csv", firmware = dir_ / "fw.bin", report = dir_ / "report.json";
  std::ofstream(firmware, std::ios::binary) << std::string(20000, 'F');
  {
    std::ofstream csv(list);
    for (const auto* sim : {a.get(), b.get(), c.get()}) csv << e2e::url_of(*sim) << "," << kUser << ",env:DEVICE_PW\n";
  }

  const proc::Result check = batch(list, {"--check", "--skip-if-version-at-least", "620"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("V3.50.0-620  620      00:1C:63:5A:0E:21  current\n2 "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("V3.50.0-610  610      00:1C:63:5A:0E:21  yes\n"), std::string::npos) << check.out;

  const proc::Result r = batch(list, {"--file", firmware.string(), "--skip-if-version-at-least", "620", "--report",
                                      report.string(), "--timeout", "30"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_no_password(r);
  EXPECT_NE(r.out.find("[1 " + e2e::url_of(*a) + "] skipped: current (firmware version 620, at least 620)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3 devices: 1 updated, 0 failed, 0 timed out, 0 not started, 2 skipped (current)\n"),
            std::string::npos)
      << r.out;
#ifndef _WIN32
  for (const char* folder : {"current2", "current1"}) EXPECT_TRUE(fs::is_empty(dir_ / folder)) << folder;
#endif
  EXPECT_TRUE(a->firmware().empty());
  EXPECT_TRUE(b->firmware().empty());
  EXPECT_TRUE(a->journal(Service::Update).empty());
  EXPECT_TRUE(b->journal(Service::Upgrade).empty());
  EXPECT_EQ(c->firmware().size(), 1u);
  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(j["summary"]["skipped"], 2);
  EXPECT_EQ(j["summary"]["updated"], 1);
  EXPECT_EQ(j["devices"][1]["result"], "skipped");
  EXPECT_EQ(j["devices"][1]["device_type"], 1);
  EXPECT_EQ(j["devices"][2]["result"], "updated");
}

// After "update success" the device reboots; --confirm-version waits for the version it then
// reports: the new one (confirmed), its old one after a restart (unchanged), or none within the
// bound (unknown). A device may go on answering with its old version for a while before it
// restarts: that is no outcome yet.
TEST_F(Site, ConfirmVersionOnBothRoads) {
  const fs::path firmware = dir_ / "fw.bin";
  std::ofstream(firmware, std::ios::binary) << std::string(30000, 'N');
  struct Case {
    const char* label;
    int type;
    bool keeps_old;
    int up_after_success_ms;  // still answering with the old version before the reboot
    int reboot_delay_ms;
    const char* bound_s;  // --confirm-timeout: generous where the device comes back
    int status;
    std::string last_line;  // the start of the program's last line
  };
  const Case cases[] = {
      {"type 2 new version", 2, false, 0, 200, "30", 0, "confirmed: firmware version 630"},
      {"type 1 new version", 1, false, 0, 200, "30", 0, "confirmed: firmware version 630"},
      // Down for longer than two poll periods, so that a poll surely finds it away: a shorter
      // reboot can fall between two polls and then reads as "still reports".
      {"type 2 old version", 2, true, 0, 2500, "30", 1,
       "unchanged: the device came back with firmware version 620, not 630"},
      {"type 1 old version", 1, true, 0, 2500, "30", 1,
       "unchanged: the device came back with firmware version 620, not 630"},
      // Its old version for a few polls, then the restart, then the new version.
      {"type 2 old version first, then new", 2, false, 2500, 2500, "30", 0, "confirmed: firmware version 630"},
      {"type 1 old version first, then new", 1, false, 2500, 2500, "30", 0, "confirmed: firmware version 630"},
      // Its old version until the bound, never away: it has not restarted, so nothing is known.
      {"type 2 no restart within the bound", 2, false, 600000, 200, "3", 3,
       "unknown: the device reported no firmware version 630 within 3 s (it still reports 620 and has not restarted)"},
      // The device answers, goes away and does not come back within the bound: reachability
      // before the reboot proves nothing.
      {"type 2 never back", 2, false, 1000, 600000, "4", 3,
       "unknown: the device reported no firmware version 630 within 4 s (last seen 620)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    devsim::DeviceSimConfig cfg = e2e::device_config(c.type, "127.0.38." + std::to_string(++n));
    cfg.firmware_version_after_update = 630;
    cfg.reboot_after_update_ms = c.up_after_success_ms;
    cfg.reboot_delay_ms = c.reboot_delay_ms;
    if (c.keeps_old) cfg.faults[devsim::fault::kFlashKeepsOldVersion] = "";
    auto sim = e2e::start_device(cfg);
    ASSERT_TRUE(sim);
    std::map<std::string, std::string> env{{"DEVICE_PW", kPassword}};
    if (c.type == 1) env["IPMESTRAL_PORT"] = std::to_string(sim->port(Service::Upgrade));
    const proc::Result r =
        proc::run({FWUPDATE_PATH, "update", e2e::url_of(*sim), "--user", kUser, "--password-env", "DEVICE_PW", "--file",
                   firmware.string(), "--timeout", "30", "--confirm-version", "630", "--confirm-timeout", c.bound_s},
                  env, 60s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    expect_no_password(r);
    EXPECT_NE(r.out.find("result: action=firm&status=ok&data=1&comment=update success\n"), std::string::npos)
        << "the device's word comes first\n"
        << r.out;
    EXPECT_NE(r.out.find("confirming firmware version 630: "), std::string::npos) << r.out;
    // A device that stays up after its success is met answering with its old version.
    if (c.up_after_success_ms > 0) {
      EXPECT_NE(r.out.find("confirming firmware version 630: the device reports 620"), std::string::npos) << r.out;
    }
    const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
    EXPECT_EQ(r.out.substr(last + 1, std::string(c.last_line).size()), c.last_line) << r.out;
    EXPECT_EQ(sim->firmware().size(), 1u);
  }
}

TEST_F(Site, ABatchConfirmsEachDeviceAndReportsIt) {
  devsim::DeviceSimConfig good = e2e::device_config(2, "127.0.39.1");
  devsim::DeviceSimConfig stuck = e2e::device_config(1, "127.0.39.2");
  for (auto* cfg : {&good, &stuck}) {
    cfg->firmware_version_after_update = 630;
    cfg->reboot_delay_ms = 200;
  }
  stuck.faults[devsim::fault::kFlashKeepsOldVersion] = "";
  // Down for longer than two poll periods, so that a poll surely finds it away: a shorter reboot
  // can fall between two polls, and the device then reads as never having restarted (unknown).
  stuck.reboot_delay_ms = 2500;
  auto a = e2e::start_device(good), b = e2e::start_device(stuck);
  ASSERT_TRUE(a && b);
  env_ = {{"DEVICE_PW", kPassword}, {"IPMESTRAL_PORT", std::to_string(b->port(Service::Upgrade))}};
  const fs::path list = dir_ / "site.csv", firmware = dir_ / "fw.bin", report = dir_ / "report.json";
  std::ofstream(firmware, std::ios::binary) << std::string(30000, 'N');
  {
    std::ofstream csv(list);
    for (const auto* sim : {a.get(), b.get()}) csv << e2e::url_of(*sim) << "," << kUser << ",env:DEVICE_PW\n";
  }
  const proc::Result r = batch(list, {"--file", firmware.string(), "--parallel", "2", "--confirm-version", "630",
                                      "--confirm-timeout", "20", "--report", report.string(), "--json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  expect_no_password(r);
  std::istringstream in(r.out);
  bool confirming_seen = false;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e["event"] == "confirming") confirming_seen = true;
    if (e["event"] == "summary") {
      EXPECT_EQ(e["confirmed"], 1);
      EXPECT_EQ(e["unchanged"], 1);
    }
  }
  EXPECT_TRUE(confirming_seen) << r.out;
  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(j["devices"][0]["result"], "confirmed");
  EXPECT_EQ(j["devices"][0]["code"], 630);
  EXPECT_EQ(j["devices"][1]["result"], "unchanged");
  EXPECT_EQ(j["devices"][1]["code"], 620);
  EXPECT_EQ(j["summary"]["unchanged"], 1);
}

// fwupdate scan over a loopback range: devices of both types and one that refuses the login on
// one web port, and addresses where nothing answers. The table lists the devices in address
// order, --json counts what was asked, and the device list it writes is one that batch reads as
// it is; a range with no device exits with 1.
TEST_F(Site, ScanListsTheDevicesOfARangeAsATableJsonAndADeviceList) {
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
  int port = 0;
  for (int i = 0; i < 3; ++i) {
    devsim::DeviceSimConfig cfg = e2e::device_config(i == 1 ? 1 : 2, "127.0.37." + std::to_string(i + 1));
    cfg.http_port = port;
    if (i == 1) cfg.firmware_version = 610;
    if (i == 2) cfg.accounts = {{kUser, "not the scan's password"}};
    sims.push_back(e2e::start_device(cfg));
    ASSERT_TRUE(sims.back());
    port = sims.back()->port(Service::Http);
  }
  env_ = {{"DEVICE_PW", kPassword}, {"IPMESTRAL_PORT", std::to_string(sims[1]->port(Service::Upgrade))}};
  const auto scan = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{FWUPDATE_PATH, "scan", "127.0.37.1-127.0.37.6", "--port",   std::to_string(port),
                                  "--user",      kUser,  "--password-env",        "DEVICE_PW"};
    args.insert(args.end(), extra.begin(), extra.end());
    return proc::run(args, env_, 60s);
  };

  const fs::path list = dir_ / "found.csv";
  const proc::Result r = scan({"--csv", list.string(), "--parallel", "2", "--connect-timeout-ms", "300"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_no_password(r);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].rfind("address", 0), 0u) << lines[0];
  for (const char* column : {"type", "firmware", "version", "mac", "state"}) {
    const std::size_t at = lines[0].find(column);
    ASSERT_NE(at, std::string::npos) << column;
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][at - 1], ' ') << column << ": " << lines[i];
  }
  EXPECT_EQ(lines[1].rfind("127.0.37.1 ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("V3.50.0-620  620"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" 1 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("V3.50.0-610  610 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(" 00:1C:63:5A:0E:21 "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].rfind("127.0.37.3 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 13), "login refused") << lines[3];

  // The list reads back in batch as it is: the two devices that took the login answer, the
  // third is the row that refused it (exit 2), and nothing was changed.
  EXPECT_EQ(slurp(list).find(kPassword), std::string::npos);
  const proc::Result check = batch(list, {"--check", "--json"});
  EXPECT_EQ(check.status, 2) << check.out << check.err;
  const nlohmann::json checked = nlohmann::json::parse(check.out);
  ASSERT_EQ(checked["devices"].size(), 3u) << check.out;
  EXPECT_EQ(checked["devices"][0]["url"], e2e::url_of(*sims[0]));
  EXPECT_EQ(checked["devices"][0]["can_update"], true);
  EXPECT_EQ(checked["devices"][1]["device_type"], 1);
  EXPECT_EQ(checked["devices"][2]["state"], "login refused");
  for (const auto& sim : sims) EXPECT_TRUE(sim->firmware().empty());

  const proc::Result j = scan({"--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  const nlohmann::json found = nlohmann::json::parse(j.out);
  EXPECT_EQ(found["summary"],
            nlohmann::json::parse(R"({"addresses":6,"devices":3,"login_refused":1,"no_answer":3,"other":0})"));
  EXPECT_EQ(found["devices"][1]["firmware_version"], 610);
  EXPECT_EQ(found["devices"][2]["state"], "login refused");

  // Only empty addresses: nothing found.
  const proc::Result none = proc::run({FWUPDATE_PATH, "scan", "127.0.37.4/32", "127.0.37.5-127.0.37.6", "--port",
                                       std::to_string(port), "--password-env", "DEVICE_PW"},
                                      env_, 60s);
  EXPECT_EQ(none.status, 1) << none.out << none.err;
  EXPECT_EQ(none.out.find("127.0.37"), std::string::npos) << none.out;
}

}  // namespace
