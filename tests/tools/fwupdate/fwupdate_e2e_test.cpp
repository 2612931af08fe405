// The fwupdate program against simulated devices: both update roads, a refused login, a device
// that reports a failure, a batch of 20 devices with 3 that fail, Ctrl-C in a batch, and a
// password that never shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include <devsim/device_sim.h>
#include "tests/common/sim_devices.h"
#include "tests/tools/fwupdate/process.h"
#ifdef _WIN32
#  include "tests/common/console_keys.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devsim::Service;

using e2e::kPassword;
using e2e::start_device;
using e2e::url_of;

constexpr const char* kUser = "installer";

// Binary mode keeps the bytes as they are on disk, also on Windows, so searches and comparisons
// see exactly what the program wrote. A file that cannot be opened reads as an empty string, not
// as an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The devices of these tests: the installer's account, and more time for a client that is a
// program of its own.
devsim::DeviceSimConfig device_config(int type, const std::string& address) {
  return e2e::device_config(type, address, kUser, 5000);
}

// Splits the output at newlines and parses each non-empty line by itself. A line that is not JSON
// makes parse throw, which fails the test, so with --json the program may print nothing else on
// standard output.
std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

// Gives each test its own folder and firmware file, and runs the real program as a child process
// against a simulator living in the test process. A run is then judged from outside: by exit
// status, by printed text and by what the simulator stored. The statuses expected here are 0 for
// updated, 1 for a failure the device reports, 2 for a job that could not start and 3 for a
// timeout.
class Fwupdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name together keep test processes that run at the same time out of
    // each other's folders.
    dir_ = fs::current_path() / ("run_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that was killed could still be here with
    // old logs or reports in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    firmware_ = dir_ / "firmware.bin";
    firmware_bytes_.resize(40000);
    // Since 31 is odd, the pattern passes through all 256 byte values before it repeats: 7, 38, 69
    // and so on, with i = 8 giving 255 and i = 9 wrapping to 30. Zero bytes, line ends and 0x1A
    // are therefore in the file, and a transfer that treats it as text or stops at a zero changes
    // the stored bytes.
    for (std::size_t i = 0; i < firmware_bytes_.size(); ++i)
      firmware_bytes_[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    // The temporary stream is closed at the end of this statement, so all 40000 bytes are on disk
    // before a test starts the program.
    std::ofstream(firmware_, std::ios::binary) << firmware_bytes_;
  }
  // GoogleTest calls this after a failed ASSERT or a skip too, so logs and reports are gone after
  // a failure. That is why the checks print the program's output in their messages.
  void TearDown() override { fs::remove_all(dir_); }

  // fwupdate update URL with the password in the environment only.
  proc::Result update(const std::string& url, std::vector<std::string> extra = {},
                      std::map<std::string, std::string> env = {}) {
    // The program's own 30 s timeout is shorter than the 60 s given to proc::run below, so a stuck
    // job normally ends as a reported timeout with its own status.
    std::vector<std::string> args{
        FWUPDATE_PATH, "update",           url,         "--user", kUser, "--password-env", "DEVICE_PW",
        "--file",      firmware_.string(), "--timeout", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Fills in the right password only when the caller gave none, which lets a test pass a wrong
    // one. env is a by-value parameter, so the caller's map is not changed.
    if (!env.count("DEVICE_PW")) env["DEVICE_PW"] = kPassword;
    return proc::run(args, env, 60s);
  }

  fs::path dir_, firmware_;
  // The same bytes as in firmware_, kept in memory to compare with what a simulator received.
  std::string firmware_bytes_;
};

// Follows the upload road from the printed device type to the final result, then checks the
// simulator's stored copy, so success does not rest on the program's word alone.
TEST_F(Fwupdate, Type2DeviceIsUpdatedWithALinePerReply) {
  auto sim = start_device(device_config(2, "127.0.31.1"));
  ASSERT_TRUE(sim);
  const proc::Result r = update(url_of(*sim));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string port = std::to_string(sim->port(Service::Update));
  EXPECT_NE(r.out.find("device type 2, update port 127.0.31.1:" + port + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reply: action=upload&status=recv&data=40000&comment=firmware received\n"), std::string::npos);
  // The newline added in the search ends the match, so a value such as 100 cannot pass for a
  // shorter one.
  for (int p : {25, 50, 75, 100}) {
    const std::string line =
        "reply: action=progress&status=do&data=" + std::to_string(p) + "&ui_prog=" + std::to_string(p);
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("result: action=firm&status=ok&data=1&comment=update success\n"), std::string::npos);
  EXPECT_NE(r.out.find("updated: update success\n"), std::string::npos);
  // Plain lines on a pipe: no terminal control sequences.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const auto stored = sim->firmware();
  // Must be an ASSERT, since stored[0] is read next and an empty list would make that undefined.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, firmware_bytes_);
}

// Runs the upgrade road, where the simulator's port reaches the program through IPMESTRAL_PORT,
// and reads the run as a sequence of events: starting, started, progress, the last reply, end.
TEST_F(Fwupdate, Type1DeviceIsUpdatedWithProgressAndJsonEvents) {
  devsim::DeviceSimConfig cfg = device_config(1, "127.0.31.2");
  cfg.limits.upgrade_progress_step = 25;
  auto sim = start_device(cfg);
  ASSERT_TRUE(sim);
  const proc::Result r = update(url_of(*sim), {"--json", "--option", "1"},
                                {{"IPMESTRAL_PORT", std::to_string(sim->port(Service::Upgrade))}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto events = json_lines(r.out);
  // Five is the smallest complete run: starting, started, one progress, the result reply and end.
  // The check also guards events[1] and events[size - 2] below.
  ASSERT_GE(events.size(), 5u) << r.out;
  EXPECT_EQ(events.front()["event"], "starting");
  EXPECT_EQ(events.front()["url"], url_of(*sim));
  EXPECT_EQ(events[1]["event"], "started");
  EXPECT_EQ(events[1]["device_type"], 1);
  EXPECT_EQ(events[1]["ip"], "127.0.31.2");
  // Starting at -1 lets a first report of 0 percent pass. From then on each percent must be
  // strictly greater than the one before, so a repeated or falling value fails.
  int last_percent = -1, progress_events = 0;
  for (const auto& e : events) {
    if (e["event"] != "progress") continue;
    ++progress_events;
    EXPECT_GT(e["percent"].get<int>(), last_percent);
    last_percent = e["percent"].get<int>();
  }
  EXPECT_GE(progress_events, 1);
  EXPECT_EQ(last_percent, 100);
  // The device's reply comes just before the closing end event, hence the second to last place.
  const auto& result = events[events.size() - 2];
  EXPECT_EQ(result["event"], "reply");
  EXPECT_EQ(result["text"], "action=firm&status=ok&data=1&comment=update success");
  EXPECT_EQ(events.back()["event"], "end");
  EXPECT_EQ(events.back()["result"], "updated");
  const auto stored = sim->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, firmware_bytes_);
  EXPECT_EQ(stored[0].mode, 177);
}

// The login already fails while the program asks for the device type, before a job exists, so the
// status is 2 and not 1, and the simulator must hold no firmware.
TEST_F(Fwupdate, AWrongPasswordIsAStartFailureWithTheLoginText) {
  auto sim = start_device(device_config(2, "127.0.31.3"));
  ASSERT_TRUE(sim);
  const proc::Result r = update(url_of(*sim), {}, {{"DEVICE_PW", "not-the-password"}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("start failed: [-46] Failed to get the server type information(Invalid ID or "
                       "password)[errcode:-46]\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(sim->firmware().empty());
}

TEST_F(Fwupdate, ADeviceFailureExitsWithOneAndShowsTheDeviceMessage) {
  devsim::DeviceSimConfig cfg = device_config(1, "127.0.31.4");
  // The fault's value is the result code the device reports: "-33" here comes back as "(result
  // -33)" in the output, and "-12" in the second half as "(result -12)".
  cfg.faults[devsim::fault::kUpgradeResult] = "-33";
  auto sim = start_device(cfg);
  ASSERT_TRUE(sim);
  const proc::Result r = update(url_of(*sim), {}, {{"IPMESTRAL_PORT", std::to_string(sim->port(Service::Upgrade))}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("failed: This is unknown file format[errcode:-33] (result -33)\n"), std::string::npos) << r.out;

  // The upload road: the device's own failure reply.
  devsim::DeviceSimConfig cfg2 = device_config(2, "127.0.31.4");
  cfg2.faults[devsim::fault::kUpdateResult] = "-12";
  auto sim2 = start_device(cfg2);
  ASSERT_TRUE(sim2);
  const proc::Result r2 = update(url_of(*sim2));
  EXPECT_EQ(r2.status, 1) << r2.out << r2.err;
  EXPECT_NE(r2.out.find("failed: update failed (result -12)\n"), std::string::npos) << r2.out;
}

// Exercises the timeout on both roads. The 30 s given to proc::run is far above the program's 1 s,
// so the program has to give up and exit by itself to return status 3.
TEST_F(Fwupdate, AJobThatDoesNotEndInTimeExitsWithThree) {
  // The upload road: the device takes the upload and never answers; the job is released (its
  // connection closed) and the program leaves.
  devsim::DeviceSimConfig cfg2 = device_config(2, "127.0.31.7");
  cfg2.faults[devsim::fault::kUpdateNoAnswer] = "";
  auto sim2 = start_device(cfg2);
  ASSERT_TRUE(sim2);
  // Built by hand because update() already passes --timeout 30.
  std::vector<std::string> args{FWUPDATE_PATH, "update", url_of(*sim2),      "--user",    kUser, "--password-env",
                                "DEVICE_PW",   "--file", firmware_.string(), "--timeout", "1"};
  const proc::Result r2 = proc::run(args, {{"DEVICE_PW", kPassword}}, 30s);
  EXPECT_EQ(r2.status, 3) << r2.out << r2.err;
  EXPECT_NE(r2.out.find("timed out: the job did not end within 1 s\n"), std::string::npos) << r2.out;

  // The upgrade road: the upgrade library is still waiting for the device when the time is up.
  devsim::DeviceSimConfig cfg1 = device_config(1, "127.0.31.7");
  cfg1.faults[devsim::fault::kUpgradeNoAnswer] = "";
  auto sim1 = start_device(cfg1);
  ASSERT_TRUE(sim1);
  // Index 2 is the URL, after the program path and the command. Both runs otherwise share the same
  // arguments, and the second adds the upgrade port in its environment.
  args[2] = url_of(*sim1);
  const proc::Result r1 = proc::run(
      args, {{"DEVICE_PW", kPassword}, {"IPMESTRAL_PORT", std::to_string(sim1->port(Service::Upgrade))}}, 30s);
  EXPECT_EQ(r1.status, 3) << r1.out << r1.err;
  EXPECT_NE(r1.out.find("timed out: the job did not end within 1 s\n"), std::string::npos) << r1.out;
}

// Collects output from three runs that end at different stages (updated, failed to start, refused
// by the update port), all given the same log file, and then searches everything for the password.
TEST_F(Fwupdate, ThePasswordFromTheEnvironmentNeverShows) {
  auto sim = start_device(device_config(2, "127.0.31.5"));
  ASSERT_TRUE(sim);
  const fs::path log = dir_ / "update.log";
  // A success with every event as JSON and the update log at its most detailed level.
  const proc::Result ok = update(url_of(*sim), {"--json", "--log", log.string(), "--log-level", "5"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  // A start that fails after the login (a type-1 device without its firmware version), which
  // the log records with the user id.
  devsim::DeviceSimConfig cfg1 = device_config(1, "127.0.31.6");
  cfg1.faults[devsim::fault::kHttpOmit] = "Properties.Firmware.Version";
  auto sim1 = start_device(cfg1);
  ASSERT_TRUE(sim1);
  const proc::Result failed = update(url_of(*sim1), {"--log", log.string(), "--log-level", "5", "--json"});
  EXPECT_EQ(failed.status, 2) << failed.out << failed.err;
  // Besides checking the masked entry, this shows that the log was really written. Without it the
  // search for the password below would also pass on a missing file, which slurp returns as empty.
  EXPECT_NE(slurp(log).find("[-202] IPU1_StartUpdateFile: url:" + url_of(*sim1) + ", id:installer-***"),
            std::string::npos)
      << slurp(log);
  // Set on the running simulator after its successful update. The web login still passes and the
  // update port refuses, so this run ends with status 1, not with the 2 of a failed start.
  sim->set_fault(devsim::fault::kUpdateRefuseLogin);
  const proc::Result refused = update(url_of(*sim), {"--log", log.string(), "--log-level", "5"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("failed: invalid id or password (result -46)"), std::string::npos) << refused.out;

  for (const proc::Result* r : {&ok, &failed, &refused}) {
    EXPECT_EQ(r->out.find(kPassword), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find(kPassword), std::string::npos) << r->err;
  }
  EXPECT_EQ(slurp(log).find(kPassword), std::string::npos);
  // The upload client's own trace file lands in the working folder of the program.
  if (fs::exists("tarnis.log")) {
    EXPECT_EQ(slurp("tarnis.log").find(kPassword), std::string::npos);
  }
}

// Places three failures at different stages among twenty devices, run four at a time, and checks
// that the others are updated and that the report keeps each outcome with its own device.
TEST_F(Fwupdate, ABatchOfTwentyDevicesWithThreeFailures) {
  constexpr int kDevices = 20;
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
  for (int i = 0; i < kDevices; ++i) {
    devsim::DeviceSimConfig cfg = device_config(2, "127.0.32." + std::to_string(i + 1));
    if (i == 4) cfg.faults[devsim::fault::kUpdateResult] = "-5";      // the device reports a failure
    if (i == 10) cfg.faults[devsim::fault::kUpdateRefuseLogin] = "";  // the update port refuses the token
    sims.push_back(start_device(cfg));
    ASSERT_TRUE(sims.back());
  }
  const fs::path password_file = dir_ / "password.txt";
  // The file ends with a newline, yet device 7, which reads its password from here, must be
  // updated: the line end must not be taken as part of the password.
  std::ofstream(password_file) << kPassword << "\n";
  const fs::path list = dir_ / "devices.csv";
  {
    // The enclosing block closes the stream, so the list is complete on disk before the batch
    // reads it.
    std::ofstream csv(list);
    csv << "url,user,password\n# the site\n";
    for (int i = 0; i < kDevices; ++i) {
      std::string source = "env:DEVICE_PW";
      if (i == 16) source = "env:WRONG_PW";  // the web server refuses the login: a start failure
      if (i == 7) source = "file:" + password_file.string();
      csv << url_of(*sims[static_cast<std::size_t>(i)]) << "," << kUser << "," << source << "\n";
    }
  }
  const fs::path report = dir_ / "report.json";
  const proc::Result r = proc::run({FWUPDATE_PATH, "batch", list.string(), "--file", firmware_.string(), "--parallel",
                                    "4", "--report", report.string(), "--timeout", "30"},
                                   {{"DEVICE_PW", kPassword}, {"WRONG_PW", "guess"}}, 120s);
  // One failed device is enough for status 1, even with 17 updated. The start failure counts as
  // failed in the summary: devices 4, 10 and 16 make the 3.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("20 devices: 17 updated, 3 failed, 0 timed out, 0 not started\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);

  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(j["summary"]["devices"], kDevices);
  EXPECT_EQ(j["summary"]["updated"], 17);
  EXPECT_EQ(j["summary"]["failed"], 3);
  EXPECT_EQ(j["summary"]["not_started"], 0);
  EXPECT_EQ(j["interrupted"], false);
  ASSERT_EQ(j["devices"].size(), static_cast<std::size_t>(kDevices));
  for (int i = 0; i < kDevices; ++i) {
    const auto& d = j["devices"][static_cast<std::size_t>(i)];
    SCOPED_TRACE(d.dump());
    // The report follows the order of the list, although with four jobs at a time the devices may
    // finish in another order.
    EXPECT_EQ(d["url"], url_of(*sims[static_cast<std::size_t>(i)]));
    EXPECT_EQ(d["line"], i + 3);
    if (i == 4) {
      EXPECT_EQ(d["result"], "failed");
      EXPECT_EQ(d["code"], -5);
      EXPECT_EQ(d["reason"], "update failed");
    } else if (i == 10) {
      EXPECT_EQ(d["result"], "failed");
      EXPECT_EQ(d["code"], -46);
      EXPECT_EQ(d["reason"], "invalid id or password");
    } else if (i == 16) {
      // The code is -46 as for device 10, but here the login fails before the job starts, so
      // result is what tells the two cases apart.
      EXPECT_EQ(d["result"], "start_failed");
      EXPECT_EQ(d["code"], -46);
      EXPECT_EQ(d["reason"], "Failed to get the server type information(Invalid ID or password)[errcode:-46]");
    } else {
      EXPECT_EQ(d["result"], "updated");
      EXPECT_EQ(d["device_type"], 2);
      EXPECT_EQ(d["address"], "127.0.32." + std::to_string(i + 1) + ":" +
                                  std::to_string(sims[static_cast<std::size_t>(i)]->port(Service::Update)));
      const auto stored = sims[static_cast<std::size_t>(i)]->firmware();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].bytes, firmware_bytes_);
    }
  }
  EXPECT_EQ(slurp(report).find(kPassword), std::string::npos);
}

// Interrupts a batch while its first job runs. That job must still finish and be counted as
// updated, while the two waiting devices are reported as not started.
TEST_F(Fwupdate, CtrlCInABatchLetsTheRunningJobEndAndStartsNoOther) {
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
  for (int i = 0; i < 3; ++i) {
    devsim::DeviceSimConfig cfg = device_config(2, "127.0.33." + std::to_string(i + 1));
    // The first device sends each reply in small pieces with pauses: its job runs on for a
    // few seconds after the upload, long enough for the interrupt to be seen.
    if (i == 0) cfg.faults[devsim::fault::kUpdateManyPieces] = "";
    sims.push_back(start_device(cfg));
    ASSERT_TRUE(sims.back());
  }
  const fs::path list = dir_ / "devices.csv";
  {
    std::ofstream csv(list);
    // This list has no header row; the first line is already a device.
    for (const auto& s : sims) csv << url_of(*s) << "," << kUser << ",env:DEVICE_PW\n";
  }
  const fs::path report = dir_ / "report.json";
  if (!proc::share_a_console()) GTEST_SKIP() << "no console to send the interrupt through";
  // With --parallel 1 the second and third devices are still waiting while the first one runs,
  // which makes the expected counts of 1 updated and 2 not started certain.
  proc::Child child({FWUPDATE_PATH, "batch", list.string(), "--file", firmware_.string(), "--parallel", "1", "--report",
                     report.string()},
                    {{"DEVICE_PW", kPassword}});
  ASSERT_TRUE(child.started());
  // Waits until the output shows the first device's type, so the interrupt arrives when a job has
  // started and not while the program is still reading its list.
  ASSERT_TRUE(
      child.read_until([](const std::string& out) { return out.find("device type 2") != std::string::npos; }, 30s));
  // Wine 8 sends no console control event (GenerateConsoleCtrlEvent fails with an invalid handle
  // even on a console of the test's own); there the handler's path is covered by the console
  // tests, which call it as the system does.
  if (!child.interrupt()) GTEST_SKIP() << "no console control event can be sent here";
  const proc::Result r = child.finish(60s);
  // The status is 1 although no device failed: devices left out by the interrupt also keep the
  // batch from counting as a success.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("stopping: no new jobs are started"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 devices: 1 updated, 0 failed, 0 timed out, 2 not started\n"), std::string::npos) << r.out;
  const nlohmann::json j = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(j["interrupted"], true);
  EXPECT_EQ(j["devices"][0]["result"], "updated");
  EXPECT_EQ(j["devices"][1]["result"], "not_started");
  EXPECT_EQ(j["devices"][2]["result"], "not_started");
  EXPECT_EQ(sims[0]->firmware().size(), 1u);
  // An empty web journal shows that the second device was not even asked for its type, which a
  // check of its firmware alone would not tell.
  EXPECT_TRUE(sims[1]->journal(Service::Http).empty());
}

#ifdef _WIN32
// On a console the password is asked for without echo: typed into the console's input, it
// reaches the device, and shows neither on the console's screen nor in the output.
TEST_F(Fwupdate, ThePasswordIsAskedOnTheConsoleWithoutEcho) {
  if (!test_console::make_console()) GTEST_SKIP() << "no console that takes input can be made here";
  HANDLE in = test_console::open(L"CONIN$");
  HANDLE out = test_console::open(L"CONOUT$");
  auto sim = start_device(device_config(2, "127.0.31.40"));
  ASSERT_TRUE(sim);
  const std::string password = kPassword;
  // The keys are queued in the console's input buffer before the program starts and wait there
  // until it reads them; the carriage return stands for Enter. Widening the password one char at a
  // time is right only for ASCII.
  test_console::type_keys(in, std::wstring(password.begin(), password.end()) + L"\r");
  // Neither --password-env nor a password variable is given, which leaves the console as the place
  // to get the password from.
  const proc::Result r = proc::run(
      {FWUPDATE_PATH, "update", url_of(*sim), "--user", kUser, "--file", firmware_.string(), "--timeout", "30"}, {},
      60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(sim->firmware().size(), 1u);
  const std::string screen = test_console::screen_text(out);
  // Finding the prompt also proves that the screen text was captured, which gives the search for
  // the password on the next line its meaning.
  EXPECT_NE(screen.find("Password for installer at " + url_of(*sim) + ": "), std::string::npos) << screen;
  EXPECT_EQ(screen.find(password), std::string::npos) << screen;
  EXPECT_EQ(r.out.find(password), std::string::npos);
  EXPECT_EQ(r.err.find(password), std::string::npos);
  ::CloseHandle(in);
  ::CloseHandle(out);
}
#endif

}  // namespace
