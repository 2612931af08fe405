// fwupdate's own pieces: its outputs (plain lines, a terminal's bars, JSON events) as the site
// core's events reach them, its tables, and the command line's refusals (usage errors exit with
// 64, a password is never an argument).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "site/site_check.h"
#include "tests/tools/fwupdate/process.h"
#include "tools/fwupdate/json_output.h"
#include "tools/fwupdate/line_output.h"
#include "tools/fwupdate/tables.h"
#include "tools/fwupdate/terminal_output.h"
#include "tools/fwupdate/text_width.h"

namespace {

using namespace fwupdate;
using site::JobOutcome;
namespace fs = std::filesystem;

// A pipe that an output writes into and a thread of the test reads, with a bound on each wait.
class OutputPipe {
 public:
  OutputPipe() {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(::_pipe(fds, 1 << 16, _O_BINARY), 0);
    out_ = ::_fdopen(fds[1], "wb");
#else
    EXPECT_EQ(::pipe(fds), 0);
    out_ = ::fdopen(fds[1], "w");
#endif
    read_ = fds[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const auto n = ::read(read_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        got_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
    });
  }
  ~OutputPipe() {
    std::fclose(out_);  // the reader sees the end
    reader_.join();
    ::close(read_);
  }
  std::FILE* file() { return out_; }
  // Waits until `text` has appeared `times` times since the last forget(), or 5 s have passed.
  bool wait_for(const std::string& text, int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      int seen = 0;
      for (std::size_t at = got_.find(text); at != std::string::npos; at = got_.find(text, at + 1)) ++seen;
      return seen >= times;
    });
  }
  std::string got() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  // Drops everything written so far: a mark goes through the pipe behind it, and what came
  // before the mark is dropped once the mark has come.
  void forget() {
    static const std::string kMark = "\x01forget\x01";
    std::fputs(kMark.c_str(), out_);
    std::fflush(out_);
    ASSERT_TRUE(wait_for(kMark));
    std::lock_guard lock(mutex_);
    got_.erase(0, got_.find(kMark) + kMark.size());
  }

 private:
  int read_ = -1;
  std::FILE* out_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string got_;
  std::thread reader_;
};

using Phase = site::JobWaiting::Phase;

site::JobWaiting waiting(int device, Phase phase, std::uint64_t bytes, int elapsed_ms) {
  return {device, phase, bytes, std::chrono::milliseconds(elapsed_ms)};
}

// Plain lines: the core tells of a waiting job four times a second; one line of it every
// `alive_every`, timed by the job's own clock, so that a line at every tick, or a timer that is
// never set again after a line, shows.
TEST(SignsOfLife, PlainLinesComeOnceEveryPeriodWithTheSizeAndTime) {
  OutputPipe pipe;
  {
    LineOutput out(true, pipe.file(), std::chrono::seconds(1));
    out.on_event(site::JobStarting{0, "cam-1", "admin", 3'000'000});
    for (int ms = 250; ms <= 1750; ms += 250) out.on_event(waiting(0, Phase::Asking, 3'000'000, ms));
    out.on_event(site::JobStarted{0, 2, "127.0.0.1", 4000});
    for (int ms = 2000; ms <= 3750; ms += 250) out.on_event(waiting(0, Phase::Uploading, 3'000'000, ms));
    out.on_event(site::DeviceReply{0, 2, "action=upload&status=recv&data=3000000&comment=firmware received",
                                   "127.0.0.1", 4000, 0, 0, false, -1});
    out.on_event(site::JobEnded{0, "cam-1", true, {JobOutcome::Kind::Updated, 1, "update success"}});
  }
  ASSERT_TRUE(pipe.wait_for("updated: update success\n")) << pipe.got();
  EXPECT_EQ(pipe.got(),
            "[1 cam-1] updating cam-1 as admin\n"
            "[1 cam-1] starting (asking the device, sending 3.0 MB) \u00b7 1 s\n"
            "[1 cam-1] device type 2, update port 127.0.0.1:4000\n"
            "[1 cam-1] uploading 3.0 MB \u00b7 2 s\n"
            "[1 cam-1] uploading 3.0 MB \u00b7 3 s\n"
            "[1 cam-1] reply: action=upload&status=recv&data=3000000&comment=firmware received\n"
            "[1 cam-1] updated: update success\n");
}

// JSON: an "alive" event every `alive_every` too, with the phase, size and seconds.
TEST(SignsOfLife, JsonAliveEventsComeOnceEveryPeriod) {
  OutputPipe pipe;
  {
    JsonOutput out(true, pipe.file(), std::chrono::seconds(10));
    out.on_event(site::JobStarting{2, "cam-3", "admin", 500});
    for (int ms = 1000; ms <= 25000; ms += 1000) out.on_event(waiting(2, Phase::Uploading, 500, ms));
    out.on_event(site::JobEnded{2, "cam-3", true, {JobOutcome::Kind::TimedOut, 0, "the job did not end within 25 s"}});
  }
  ASSERT_TRUE(pipe.wait_for("\"event\":\"end\"")) << pipe.got();
  std::vector<nlohmann::json> alive;
  std::istringstream in(pipe.got());
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e["event"] == "alive") alive.push_back(e);
  }
  ASSERT_EQ(alive.size(), 2u) << pipe.got();
  EXPECT_EQ(alive[0],
            nlohmann::json::parse(R"({"event":"alive","device":2,"phase":"uploading","bytes":500,"elapsed_s":10})"));
  EXPECT_EQ(alive[1]["elapsed_s"], 20);
}

TEST(SignsOfLife, ATerminalShowsAMovingBarAtLeastOnceASecond) {
  OutputPipe pipe;
  TerminalOutput out(true, pipe.file());
  out.on_event(site::JobStarting{0, "cam-1", "admin", 40'000});
  out.on_event(site::JobStarted{0, 2, "127.0.0.1", 4000});
  pipe.forget();
  // Redraws come from the clock alone (one every 250 ms), and the bar moves.
  ASSERT_TRUE(pipe.wait_for("uploading 40.0 kB \u00b7 ", 2)) << pipe.got();
  const std::string got = pipe.got();
  const std::size_t first = got.find("[1 cam-1] [");
  const std::size_t second = got.find("[1 cam-1] [", first + 1);
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_NE(got.substr(first, 45), got.substr(second, 45));
  EXPECT_NE(got.find("======"), std::string::npos);
  // A type-1 device reports its own progress: no moving bar for it.
  out.on_event(site::JobStarting{1, "cam-2", "admin", 40'000});
  out.on_event(site::JobStarted{1, 1, "127.0.0.2", 4004});
  out.on_event(site::JobEnded{0, "cam-1", true, {JobOutcome::Kind::Updated, 1, "update success"}});
  pipe.forget();
  out.on_event(
      site::DeviceReply{1, 1, "action=progress&status=do&data=40&ui_prog=40", "127.0.0.2", 4004, 40, 40, true, 40});
  ASSERT_TRUE(pipe.wait_for("40%")) << pipe.got();
  EXPECT_EQ(pipe.got().find("uploading"), std::string::npos);
}

// A device's texts reach the JSON events as sent when they are UTF-8 (Korean included), and a
// text in a legacy code page (CP949 bytes) gives a valid line with U+FFFD in place of those bytes
// instead of an exception on the thread that delivers the events.
TEST(DeviceTexts, JsonEventsKeepUtf8AndReplaceOtherBytes) {
  OutputPipe pipe;
  {
    JsonOutput out(true, pipe.file());
    out.on_event(site::JobStarting{0, "http://\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC/", "admin", 0});  // "카메라"
    out.on_event(site::DeviceReply{0, 2, "action=firm&status=fail&data=-5&comment=\xEC\x8B\xA4\xED\x8C\xA8",
                                   "127.0.0.1", 4000, 0, 0, false, -1});
    out.on_event(site::DeviceReply{0, 2, "action=firm&status=fail&data=-5&comment=\xBD\xC7\xC6\xD0", "127.0.0.1", 4000,
                                   0, 0, false, -1});
    out.on_event(site::JobEnded{0, "", true, {JobOutcome::Kind::Failed, -5, "\xBD\xC7\xC6\xD0"}});
  }
  ASSERT_TRUE(pipe.wait_for("\"event\":\"end\"")) << pipe.got();
  std::vector<nlohmann::json> events;
  std::istringstream in(pipe.got());
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 4u) << pipe.got();
  EXPECT_EQ(events[0]["url"], "http://\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC/");
  EXPECT_EQ(events[1]["text"], "action=firm&status=fail&data=-5&comment=\xEC\x8B\xA4\xED\x8C\xA8");  // "실패"
  const std::string kReplaced = "\xEF\xBF\xBD";                                                      // U+FFFD
  EXPECT_EQ(events[2]["text"],
            "action=firm&status=fail&data=-5&comment=" + kReplaced + kReplaced + kReplaced + kReplaced);
  EXPECT_EQ(events[3]["reason"], kReplaced + kReplaced + kReplaced + kReplaced);
}

TEST(DeviceTexts, TheCheckTableLinesUpOnTheScreen) {
  struct Width {
    std::string text;
    std::size_t columns;
  } widths[] = {
      {"", 0},
      {"V3.50.0-620", 11},
      {"\xED\x8E\x8C\xEC\x9B\xA8\xEC\x96\xB4", 6},  // "펌웨어": three wide syllables
      {"e\xCC\x81", 1},                             // e and a combining acute accent
      {"\xEF\xBC\xA1", 2},                          // a full-width A
      {"\xBD\xC7\xC6\xD0", 4},                      // CP949 bytes: one column each
      {"\xE2\x82", 2},                              // a cut sequence
  };
  for (const Width& w : widths) EXPECT_EQ(display_width(w.text), w.columns) << w.text;

  std::vector<site::CheckRow> rows(3);
  rows[0].info.url = "http://cam-1/";
  rows[0].info.reachable = rows[0].info.login_accepted = true;
  rows[0].info.device_type = 2;
  rows[0].info.firmware_text = "V3.50.0-620 \xED\x8E\x8C\xEC\x9B\xA8\xEC\x96\xB4";
  rows[0].info.firmware_version = 620;
  rows[1].info.url = "http://\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC/";
  rows[2].info.url = "http://cam-3/";
  rows[2].not_asked = "the environment variable X is not set";
  const std::string table = check_table(rows, std::nullopt);
  std::vector<std::string> lines;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << table;
  // Every column starts on the same screen column in every line.
  for (const char* column : {"state", "type", "firmware", "version", "mac", "update"}) {
    const std::size_t at = display_width(lines[0].substr(0, lines[0].find(column)));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::size_t byte = 0;
      while (byte < lines[i].size() && display_width(lines[i].substr(0, byte)) < at) ++byte;
      EXPECT_EQ(display_width(lines[i].substr(0, byte)), at) << column << " in\n" << table;
      EXPECT_EQ(lines[i][byte - 1], ' ') << column << " in\n" << table;
      EXPECT_NE(lines[i][byte], ' ') << column << " in\n" << table;
    }
  }
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    firmware_ = (dir_ / "fw.bin").string();
    std::ofstream(firmware_) << "FW";
    // A list that reads well, so that a batch refused with 64 was refused for its option: a run
    // that got past its options would end otherwise (nothing answers on port 9).
    list_ = (dir_ / "site.csv").string();
    std::ofstream(list_) << "http://127.0.0.1:9/,admin,env:A\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string firmware_;
  std::string list_;
};

TEST_F(CommandLine, UsageErrorsExitWith64) {
  std::vector<std::vector<std::string>> cases = {
      {},
      {"update"},
      {"update", "http://127.0.0.1/", "--file", firmware_},                                       // no --user
      {"update", "http://127.0.0.1/", "--user", "admin"},                                         // no --file
      {"update", "http://127.0.0.1/", "--user", "admin", "--file", (dir_ / "missing").string()},  // no such file
      {"update", "http://127.0.0.1/", "--user", "admin", "--file", firmware_, "--password-env", "A", "--password-file",
       "B"},
      {"batch", (dir_ / "missing.csv").string(), "--file", firmware_},
      {"batch", list_, "--file", firmware_, "--parallel", "0"},
      {"info", "http://127.0.0.1/"},                                          // no --user
      {"info", "http://127.0.0.1/", "--user", "admin", "--file", firmware_},  // not an info option
      {"frobnicate"},
      {"batch", list_, "--file", firmware_, "--csv", "x.csv"},  // --csv needs --check
      {"batch", firmware_, "--file", firmware_},                // not a device list
      {"scan"},                                                 // no range
      {"scan", "127.0.0.256", "--password-env", "A"},
      {"scan", "127.0.0.1-127.0.0", "--password-env", "A"},
      {"scan", "127.0.0.9-127.0.0.1", "--password-env", "A"},  // ends before it begins
      {"scan", "127.0.0.0/33", "--password-env", "A"},
      {"scan", "127.0.0.0/", "--password-env", "A"},
      {"scan", "127.0.0.1", "127.0.x.1", "--password-env", "A"},                 // one bad range of two
      {"scan", "127.0.0.0/20", "127.0.16.1-127.0.16.3", "--password-env", "A"},  // 4,094 + 3 addresses
      {"scan", "127.0.0.0/20", "--password-env", "A", "--max-addresses", "4093"},
  };
  // Each option's values outside its range, and values that are no number.
  const std::vector<std::pair<std::string, std::vector<std::string>>> invalid = {
      {"--timeout", {"0", "86401", "-1", "x", "1.5", ""}},
      {"--confirm-timeout", {"0", "86401", "ten"}},
      {"--confirm-version", {"-1", "1000000000", "6.3", "V630"}},
      {"--log-level", {"-1", "128", "high"}},
      {"--option", {"x", "1x"}},
      {"--parallel", {"0", "65", "-4", "four"}},
      {"--skip-if-version-at-least", {"-1", "1000000000", "x"}},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> invalid_scan = {
      {"--port", {"0", "65536", "http"}},
      {"--parallel", {"0", "257", "x"}},
      {"--connect-timeout-ms", {"0", "60001", "0.5"}},
      {"--max-addresses", {"0", "-1", "many"}},
  };
  for (const auto& [option, values] : invalid_scan) {
    for (const std::string& value : values)
      cases.push_back({"scan", "127.0.0.1", "--password-env", "A", option, value});
  }
  for (const auto& [option, values] : invalid) {
    for (const std::string& value : values) {
      // Every option on the batch command, the common ones on update as well.
      cases.push_back({"batch", list_, "--file", firmware_, option, value});
      if (option != "--parallel" && option != "--skip-if-version-at-least")
        cases.push_back({"update", "http://127.0.0.1/", "--user", "admin", "--file", firmware_, "--password-env", "A",
                         option, value});
    }
  }
  for (auto args : cases) {
    args.insert(args.begin(), FWUPDATE_PATH);
    const proc::Result r = proc::run(args, {{"A", "x"}});
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 64) << joined << "\n" << r.out << r.err;
  }
  const proc::Result help = proc::run({FWUPDATE_PATH, "update", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--password-env"), std::string::npos);
}

// More than 4,096 addresses are refused with the count and the option that allows them; with it,
// the scan runs (nothing listens on port 9 of those addresses: no device, exit 1). Addresses in
// two ranges count once.
TEST_F(CommandLine, AScanOfMoreThan4096AddressesNeedsMaxAddresses) {
  const std::vector<std::string> scan{FWUPDATE_PATH, "scan", "127.0.0.0/20",   "127.0.15.250-127.0.16.1",
                                      "--port",      "9",    "--password-env", "A"};
  const proc::Result refused = proc::run(scan, {{"A", "x"}});
  EXPECT_EQ(refused.status, 64);
  EXPECT_NE(refused.err.find("4097 addresses, more than 4096; give --max-addresses 4097"), std::string::npos)
      << refused.err;
  std::vector<std::string> allowed = scan;
  allowed.insert(allowed.end(), {"--max-addresses", "4097", "--json"});
  const proc::Result r = proc::run(allowed, {{"A", "x"}}, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["summary"]["addresses"], 4097);
  EXPECT_EQ(j["summary"]["no_answer"], 4097);
  EXPECT_EQ(j["devices"].size(), 0u);
}

TEST_F(CommandLine, APasswordIsNeverTakenAsAnArgumentNorEchoed) {
  for (const char* form : {"--password=Hunter22", "--password"}) {
    std::vector<std::string> args{FWUPDATE_PATH, "update", "http://127.0.0.1/", "--user",
                                  "admin",       "--file", firmware_,           form};
    if (std::string(form) == "--password") args.push_back("Hunter22");
    const proc::Result r = proc::run(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("never taken as an argument"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Hunter22"), std::string::npos);
    EXPECT_EQ(r.out.find("Hunter22"), std::string::npos);
  }
}

TEST_F(CommandLine, AMissingPasswordSourceIsAUsageErrorWithoutATerminal) {
  // Standard input is /dev/null and the test has no controlling terminal to prompt on, or the
  // variable is missing.
  const proc::Result env = proc::run({FWUPDATE_PATH, "update", "http://127.0.0.1/", "--user", "admin", "--file",
                                      firmware_, "--password-env", "FWUPDATE_TEST_UNSET_VARIABLE"});
  EXPECT_EQ(env.status, 64);
  EXPECT_NE(env.err.find("FWUPDATE_TEST_UNSET_VARIABLE is not set"), std::string::npos) << env.err;
  const proc::Result file = proc::run({FWUPDATE_PATH, "update", "http://127.0.0.1/", "--user", "admin", "--file",
                                       firmware_, "--password-file", (dir_ / "none").string()});
  EXPECT_EQ(file.status, 64);
  EXPECT_NE(file.err.find("cannot be read"), std::string::npos) << file.err;
}

}  // namespace
