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
    no_fn.faults["http-omit"] = "Server.Update.function";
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

TEST_F(Site, DevicesAtTheTargetVersionAreSkippedAndTheirStorageStaysEmpty) {
  // A type-2 and a type-1 device at version 620 and a type-2 device at 610.
  devsim::DeviceSimConfig current2 = e2e::device_config(2, "127.0.37.1");
  current2.storage_dir = (dir_ / "current2").string();
  devsim::DeviceSimConfig current1 = e2e::device_config(1, "127.0.37.2");
  current1.storage_dir = (dir_ / "current1").string();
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
  for (const char* folder : {"current2", "current1"}) EXPECT_TRUE(fs::is_empty(dir_ / folder)) << folder;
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
// reports: the new one (confirmed), its old one (unchanged), or none within the bound (unknown).
TEST_F(Site, ConfirmVersionOnBothRoads) {
  const fs::path firmware = dir_ / "fw.bin";
  std::ofstream(firmware, std::ios::binary) << std::string(30000, 'N');
  struct Case {
    const char* label;
    int type;
    bool keeps_old;
    int reboot_delay_ms;
    const char* bound_s;  // --confirm-timeout: generous where the device comes back
    int status;
    std::string last_line;  // the start of the program's last line
  };
  const Case cases[] = {
      {"type 2 new version", 2, false, 200, "30", 0, "confirmed: firmware version 630"},
      {"type 1 new version", 1, false, 200, "30", 0, "confirmed: firmware version 630"},
      // Down for longer than two poll periods, so that a poll surely finds it away: a shorter
      // reboot can fall between two polls and then reads as "still reports".
      {"type 2 old version", 2, true, 2500, "30", 1,
       "unchanged: the device came back with firmware version 620, not 630"},
      {"type 1 old version", 1, true, 2500, "30", 1,
       "unchanged: the device came back with firmware version 620, not 630"},
      // The device does not come back within the bound: reachability before the reboot proves nothing.
      {"type 2 never back", 2, false, 600000, "2", 3,
       "unknown: the device reported no firmware version 630 within 2 s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    devsim::DeviceSimConfig cfg = e2e::device_config(c.type, "127.0.38." + std::to_string(++n));
    cfg.firmware_version_after_update = 630;
    cfg.reboot_delay_ms = c.reboot_delay_ms;
    if (c.keeps_old) cfg.faults["flash-keeps-old-version"] = "";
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
  stuck.faults["flash-keeps-old-version"] = "";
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

}  // namespace
