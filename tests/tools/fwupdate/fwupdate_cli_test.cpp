// fwupdate's own pieces: the device list, the notification texts, the signs of life while an
// upload gives no news, and the command line's refusals (usage errors exit with 64, a password
// is never an argument).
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
#include <mutex>
#include <thread>

#include "tests/tools/fwupdate/process.h"
#include "tools/fwupdate/device_list.h"
#include "tools/fwupdate/notify_text.h"
#include "tools/fwupdate/reporter.h"

namespace {

using namespace fwupdate;
namespace fs = std::filesystem;

TEST(NotifyText, FieldsAndVerdicts) {
  struct Case {
    const char* text;
    const char* action;
    const char* status;
    std::optional<long> data;
    const char* comment;
    Verdict verdict;
  } cases[] = {
      {"action=progress&status=do&data=40&ui_prog=40", "progress", "do", 40, "", Verdict::None},
      {"action=firm&status=ok&data=1&comment=update success", "firm", "ok", 1, "update success", Verdict::Success},
      {"action=firm&status=ok&data=3&comment=", "firm", "ok", 3, "", Verdict::Success},
      {"action=firm&status=fail&data=-33&comment=This is unknown file format[errcode:-33]", "firm", "fail", -33,
       "This is unknown file format[errcode:-33]", Verdict::Failure},
      {"action=upload&status=fail&data=-46&comment=invalid id or password", "upload", "fail", -46,
       "invalid id or password", Verdict::Failure},
      {"action=upload&status=recv&data=40000&comment=firmware received", "upload", "recv", 40000, "firmware received",
       Verdict::None},
      // A comment runs to the end of the text, '&' and '=' included.
      {"action=firm&status=fail&data=-5&comment=a&b=c", "firm", "fail", -5, "a&b=c", Verdict::Failure},
      // A data field that is no number, fields without values, an empty text.
      {"action=firm&status=ok&data=1x&flag&comment=x", "firm", "ok", std::nullopt, "x", Verdict::Success},
      {"", "", "", std::nullopt, "", Verdict::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NotifyText t = parse_notify_text(c.text);
    EXPECT_EQ(t.action, c.action);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.data, c.data);
    EXPECT_EQ(t.comment, c.comment);
    EXPECT_EQ(verdict_of(t), c.verdict);
  }
}

TEST(DeviceList, RowsHeaderCommentsAndQuotes) {
  std::vector<DeviceEntry> devices;
  std::string error;
  ASSERT_TRUE(
      parse_device_list("URL,User,Password\r\n"
                        "# a comment\n"
                        "\n"
                        "http://127.0.0.2:80/, admin , env:PW\r\n"
                        "\"http://cam-1/a,b\",\"ad\"\"min\",file:/etc/pw\n"
                        "cam-2,root,prompt",
                        devices, &error))
      << error;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].line, 4);
  EXPECT_EQ(devices[0].url, "http://127.0.0.2:80/");
  EXPECT_EQ(devices[0].user, "admin");
  EXPECT_EQ(devices[0].password_source.kind, PasswordSource::Kind::Env);
  EXPECT_EQ(devices[0].password_source.name, "PW");
  EXPECT_EQ(devices[1].url, "http://cam-1/a,b");
  EXPECT_EQ(devices[1].user, "ad\"min");
  EXPECT_EQ(devices[1].password_source.kind, PasswordSource::Kind::File);
  EXPECT_EQ(devices[1].password_source.name, "/etc/pw");
  EXPECT_EQ(devices[2].password_source.kind, PasswordSource::Kind::Prompt);
}

TEST(DeviceList, BadRowsNameTheirLine) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"cam,admin\n", "line 1: expected 3 fields"},
      {"cam,admin,env:PW\ncam,admin,secret\n", "line 2: the password source must be"},
      {"cam,admin,env:\n", "line 1: the password source must be"},
      {",admin,env:PW\n", "line 1: the URL is empty"},
      {"cam,,env:PW\n", "line 1: the user is empty"},
      {"\"cam,admin,env:PW\n", "line 1: a quote is not closed"},
      {"\"cam\"x,admin,env:PW\n", "line 1: text after a closing quote"},
      {"# only a comment\n", "holds no device"},
      {std::string(200, 'u') + ",admin,env:PW\n", "line 1: the URL is longer than 199 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<DeviceEntry> devices;
    std::string error;
    EXPECT_FALSE(parse_device_list(c.text, devices, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A Reporter writing into a pipe that a thread of the test reads, with a bound on each wait.
class ReporterPipe {
 public:
  explicit ReporterPipe(Reporter::Mode mode, std::chrono::milliseconds alive_every) {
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
    reporter_ = std::make_unique<Reporter>(mode, true, out_, alive_every);
  }
  ~ReporterPipe() {
    reporter_.reset();
    std::fclose(out_);  // the reader sees the end
    reader_.join();
    ::close(read_);
  }
  Reporter& reporter() { return *reporter_; }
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
  std::unique_ptr<Reporter> reporter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string got_;
  std::thread reader_;
};

TEST(SignsOfLife, PlainLinesTellTheSizeAndTimeUntilTheFirstReply) {
  ReporterPipe pipe(Reporter::Mode::Lines, std::chrono::milliseconds(100));
  Reporter& r = pipe.reporter();
  r.set_firmware_size(3'000'000);
  r.starting(0, "cam-1", "admin");
  ASSERT_TRUE(pipe.wait_for("[1 cam-1] starting (asking the device, sending 3.0 MB) \u00b7 ")) << pipe.got();
  r.started(0, 2, "127.0.0.1", 4000);
  ASSERT_TRUE(pipe.wait_for("[1 cam-1] uploading 3.0 MB \u00b7 ", 2)) << pipe.got();
  // Once the device speaks, its replies are the news: the next line after the reply is no tick.
  r.notify(0, 2, "action=upload&status=recv&data=3000000&comment=firmware received", "127.0.0.1", 4000, 0, 0);
  r.ended(0, {JobOutcome::Kind::Updated, 1, "update success"});
  ASSERT_TRUE(pipe.wait_for("updated: update success\n")) << pipe.got();
  const std::string after = pipe.got().substr(pipe.got().find("reply: action=upload"));
  EXPECT_EQ(after.find("uploading"), std::string::npos) << after;
}

TEST(SignsOfLife, ATerminalShowsAMovingBarAtLeastOnceASecond) {
  ReporterPipe pipe(Reporter::Mode::Terminal, std::chrono::seconds(10));
  Reporter& r = pipe.reporter();
  r.set_firmware_size(40'000);
  r.starting(0, "cam-1", "admin");
  r.started(0, 2, "127.0.0.1", 4000);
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
  r.starting(1, "cam-2", "admin");
  r.started(1, 1, "127.0.0.2", 4004);
  r.ended(0, {JobOutcome::Kind::Updated, 1, "update success"});
  pipe.forget();
  r.notify(1, 1, "action=progress&status=do&data=40&ui_prog=40", "127.0.0.2", 4004, 40, 40);
  ASSERT_TRUE(pipe.wait_for("40%")) << pipe.got();
  EXPECT_EQ(pipe.got().find("uploading"), std::string::npos);
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    firmware_ = (dir_ / "fw.bin").string();
    std::ofstream(firmware_) << "FW";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string firmware_;
};

TEST_F(CommandLine, UsageErrorsExitWith64) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"update"},
      {"update", "http://127.0.0.1/", "--file", firmware_},                                       // no --user
      {"update", "http://127.0.0.1/", "--user", "admin"},                                         // no --file
      {"update", "http://127.0.0.1/", "--user", "admin", "--file", (dir_ / "missing").string()},  // no such file
      {"update", "http://127.0.0.1/", "--user", "admin", "--file", firmware_, "--password-env", "A", "--password-file",
       "B"},
      {"batch", (dir_ / "missing.csv").string(), "--file", firmware_},
      {"batch", firmware_, "--file", firmware_, "--parallel", "0"},
      {"info", "http://127.0.0.1/"},                                          // no --user
      {"info", "http://127.0.0.1/", "--user", "admin", "--file", firmware_},  // not an info option
      {"frobnicate"},
  };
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
