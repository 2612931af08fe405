// The frame of the update library with a stand-in upload client: start-up and shutdown, the
// notification targets, the job list, progress reports and the update log.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "tests/common/notification_host.h"
#include "tests/common/scoped_env.h"
#include "tests/update/fake_upload.h"
#include "update/update_internal.h"

namespace {

namespace fs = std::filesystem;

using e2e::Host;

// The fake upload client and Host keep their records in shared state that outlives a test, so both
// are emptied before each one, and the library is shut down after it.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_upload::reset();
    Host::get().clear();
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so the next test starts without a running
    // library. After a test that already cleaned up, the second call changes nothing.
    IPU1_UpdateCleanup();
    // Without a path nothing is written, so a log file chosen by one test cannot collect lines
    // from the next.
    IPU1_InitLog(0, nullptr);
  }

  // Built before SetUp runs, so the variable is in place before any test body calls
  // IPU1_UpdateInit. A test that needs another library calls set() before the init.
  ScopedEnv upgrade_library_{"BREVANT_UPGRADE_LIBRARY", DT_IPMESTRAL};
};

TEST_F(Frame, WithoutTheUpgradeLibraryInitFailsAndStartsNothing) {
  for (const char* file : {"/nonexistent/libipmestral.so", "libno-such-upgrade.so", DT_CANTLE}) {
    upgrade_library_.set(file);
    EXPECT_EQ(IPU1_UpdateInit(), -1) << file;
    EXPECT_EQ(fake_upload::state().init_calls, 0);
    EXPECT_EQ(fake_upload::state().register_on, 0);
    EXPECT_FALSE(brevant::job_list());
    // Cleanup after a failed init must not reach the upload client: with no init call made, a
    // deinit call would be unpaired.
    IPU1_UpdateCleanup();
    EXPECT_EQ(fake_upload::state().deinit_calls, 0);
  }
  // A job started now is handed out but not listed, and fails.
  UpdateJob* job = nullptr;
  // The file type is 1 here, not the 0 that is refused with -1 further down, so -9999 comes from
  // the library not running. The job is handed out all the same, and the caller has to release it.
  EXPECT_EQ(IPU1_StartUpdateFile(&job, "127.0.0.1", "admin", "pw", "f", 1, 0, 0, 0), -9999);
  ASSERT_NE(job, nullptr);
  IPU1_CleanupUpdateFile(job);
}

TEST_F(Frame, UploadClientFailuresGiveTheirResults) {
  // Registration comes before the client's init: when it fails, the result is -2 and init is not
  // called at all.
  fake_upload::state().register_result = 3;
  EXPECT_EQ(IPU1_UpdateInit(), -2);
  EXPECT_EQ(fake_upload::state().init_calls, 0);
  IPU1_UpdateCleanup();
  fake_upload::reset();
  // Here registration succeeds and the init after it fails, giving -3. The registration then has
  // to be taken back exactly once, but without a deinit. The reset above clears the failing
  // register_result and the counters of the first half.
  fake_upload::state().init_result = 1;
  EXPECT_EQ(IPU1_UpdateInit(), -3);
  IPU1_UpdateCleanup();
  EXPECT_EQ(fake_upload::state().register_off, 1);
  EXPECT_EQ(fake_upload::state().deinit_calls, 0);  // it never started
}

TEST_F(Frame, CleanupUndoesInit) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  EXPECT_EQ(fake_upload::state().register_on, 1);
  EXPECT_EQ(fake_upload::state().init_calls, 1);
  EXPECT_TRUE(brevant::job_list());
  EXPECT_NE(brevant::bound_upgrade(), nullptr);
  EXPECT_EQ(IPU1_UpdateInit(), 1);  // a second init changes nothing
  EXPECT_EQ(fake_upload::state().init_calls, 1);
  IPU1_UpdateCleanup();
  EXPECT_EQ(fake_upload::state().register_off, 1);
  EXPECT_EQ(fake_upload::state().deinit_calls, 1);
  EXPECT_FALSE(brevant::job_list());
  EXPECT_EQ(brevant::bound_upgrade(), nullptr);
  IPU1_UpdateCleanup();  // twice is harmless
  EXPECT_EQ(fake_upload::state().deinit_calls, 1);
  // And it can start again.
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  EXPECT_EQ(fake_upload::state().init_calls, 2);
}

// Filled by window_procedure, which may run on the window's own thread, and read by the test, so
// both message and messages are touched under the mutex.
struct WindowLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, UpdateJob*>> messages;  // text ("<none>" for no record)
  unsigned int message = 0;
};

intptr_t window_procedure(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  auto* log = static_cast<WindowLog*>(user);
#ifdef _WIN32
  // A real window on a thread of its own: the notification arrives sent, not posted.
  EXPECT_TRUE(::InSendMessage());
#endif
  // wParam: the address of a location that holds the record's address.
  UpdateNotify* notify = *reinterpret_cast<UpdateNotify**>(wparam);
  std::lock_guard lock(log->mutex);
  log->message = message;
  // The text is copied into a string, so the log does not depend on the record once the procedure
  // has returned. The job is kept as a bare address and is not read.
  log->messages.emplace_back(notify ? notify->text : "<none>", reinterpret_cast<UpdateJob*>(lparam));
  // An arbitrary value that has to come back as the result of deliver, which shows that deliver
  // waits for the procedure and passes its answer on.
  return 77;
}

TEST_F(Frame, TheWindowRouteAndLaterRegistrations) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  WindowLog log;
  platform::ThreadWindow window(&window_procedure, &log);
  EXPECT_EQ(IPU1_RegistNotifyMessage(window.handle(), 0x8123), 1);
  // This job is not in the job list; deliver hands its address on without needing it there.
  UpdateJob job{};
  UpdateNotify notify{};
  brevant::copy_text(notify.text, "action=progress&status=do&data=1&ui_prog=1");
  EXPECT_EQ(brevant::deliver(&job, &notify), 77);
  EXPECT_EQ(brevant::deliver(&job, nullptr), 77);
  {
    // The inner block releases the mutex before it is locked again at the end of the test; one
    // thread must not lock a std::mutex twice.
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.message, 0x8123u);
    EXPECT_EQ(log.messages[0].first, notify.text);
    EXPECT_EQ(log.messages[0].second, &job);
    EXPECT_EQ(log.messages[1].first, "<none>");
    EXPECT_EQ(log.messages[1].second, &job);
  }
  // A callback registered later replaces the window.
  Host::get().set_reply(5);
  EXPECT_EQ(IPU1_RegistUpdateCallback(&Host::callback), 1);
  EXPECT_EQ(brevant::deliver(&job, &notify), 5);
  EXPECT_EQ(Host::get().all().size(), 1u);
  // No callback silences everything.
  EXPECT_EQ(IPU1_RegistUpdateCallback(nullptr), 1);
  EXPECT_EQ(brevant::deliver(&job, &notify), 0);
  EXPECT_EQ(brevant::deliver(&job, nullptr), 0);
  EXPECT_EQ(Host::get().all().size(), 1u);
  // Still the two messages from before the callback was registered: neither the new callback nor
  // the null one let anything through to the window.
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.messages.size(), 2u);
}

TEST_F(Frame, ProgressFindsItsJobByAddressAndPort) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  IPU1_RegistUpdateCallback(&Host::callback);
  auto list = brevant::job_list();
  UpdateJob a{}, b{}, c{};
  list->add(&a);
  list->add(&b);
  list->add(&c);
  // The oldest entry has the right address but port 4005, so a search for 4004 has to pass over
  // it. The other two share address and port, which leaves the order of adding to decide between
  // them.
  list->set_address(&a, "127.0.0.9", 4005);
  list->set_address(&b, "127.0.0.9", 4004);
  list->set_address(&c, "127.0.0.9", 4004);
  EXPECT_EQ(list->find("127.0.0.9", 4004), &b);  // the oldest match
  EXPECT_EQ(list->find("127.0.0.9", 4006), nullptr);
  // The stored address is the beginning of this one, so a comparison by prefix would wrongly
  // match.
  EXPECT_EQ(list->find("127.0.0.90", 4004), nullptr);
  Host::get().set_reply(3);
  // The call carries an address but no port. The record comes out with port 4004 and job b, so the
  // older job a on port 4005 is not picked. The host's reply, 3, is the callback's result.
  EXPECT_EQ(brevant::UpgradeProgressCallback("127.0.0.9", 40, 4096), 3);
  EXPECT_EQ(brevant::UpgradeProgressCallback("127.0.0.8", 50, 1), 3);
  const std::string long_address(150, '7');
  brevant::UpgradeProgressCallback(long_address.c_str(), 60, 2);
  const auto s = Host::get().all();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].job, &b);
  EXPECT_EQ(s[0].text, "action=progress&status=do&data=40&ui_prog=40");
  EXPECT_EQ(s[0].ip, "127.0.0.9");
  EXPECT_EQ(s[0].port, 4004);
  EXPECT_EQ(s[0].value1, 40);
  EXPECT_EQ(s[0].value2, 4096);
  EXPECT_EQ(s[1].job, nullptr);  // no such job: delivered without one
  EXPECT_EQ(s[1].text, "action=progress&status=do&data=50&ui_prog=50");
  EXPECT_EQ(s[2].ip, std::string(99, '7'));  // cut to the record's field
  // The list holds the addresses of these local jobs, so they must leave it before the function
  // ends; the cleanup in TearDown runs after they are gone. With b removed, c becomes the oldest
  // match.
  list->remove(&b);
  EXPECT_EQ(list->find("127.0.0.9", 4004), &c);
  list->remove(&a);
  list->remove(&c);
  EXPECT_EQ(list->count(), 0u);
}

TEST_F(Frame, LongHostTextsAreCutToTheirFields) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  const std::string url(500, 'u'), id(300, 'i'), password(300, 'p'), file(5000, 'f');
  UpdateJob* job = nullptr;
  // File type 0 makes the call fail with -1, yet the job's fields are already filled and the job
  // stays listed until it is released.
  EXPECT_EQ(IPU1_StartUpdateFile(&job, url.c_str(), id.c_str(), password.c_str(), file.c_str(), 0, 1, 7, 8), -1);
  ASSERT_NE(job, nullptr);
  // With its terminating NUL each cut text takes a round size: 200 bytes for the url, 100 for id
  // and password, 2048 for the file.
  EXPECT_EQ(std::string(job->url), url.substr(0, 199));
  EXPECT_EQ(std::string(job->id), id.substr(0, 99));
  EXPECT_EQ(std::string(job->password), password.substr(0, 99));
  EXPECT_EQ(std::string(job->file), file.substr(0, 2047));
  EXPECT_EQ(job->upgrade_option, 1);
  EXPECT_EQ(job->user_value1, 7);
  EXPECT_EQ(job->user_value2, 8);
  EXPECT_EQ(brevant::job_list()->count(), 1u);
  IPU1_CleanupUpdateFile(job);
  EXPECT_EQ(brevant::job_list()->count(), 0u);
  // The library is running and the file type is 1, so the missing place for the job is what gives
  // -9999.
  EXPECT_EQ(IPU1_StartUpdateFile(nullptr, "u", "i", "p", "f", 1, 0, 0, 0), -9999);
}

// Opened in binary mode so that the "\r" before each line feed stays in the text and can be
// checked. A missing file gives an empty list.
std::vector<std::string> log_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "MMDD hh:mm:ss.mmm-": digits where the stamp has them.
bool has_stamp(const std::string& line) {
  const std::string form = "dddd dd:dd:dd.ddd-";
  if (line.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A 'd' in the form asks for any digit, every other character for itself: "0412 09:30:05.123-"
    // passes, "412 09:30:05.123-x" fails at its fourth character, a space where a digit belongs.
    if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
  }
  return true;
}

class Log : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    // The random number keeps test processes started in the same working directory out of each
    // other's logs.
    dir_ = fs::current_path() / ("log_" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "update.log";
  }
  void TearDown() override {
    // The base class goes first: it shuts the library down and drops the log path before the
    // directory is removed.
    Frame::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_, path_;
};

TEST_F(Log, EachFailureLineHasDateTimeThreadAndCode) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  IPU1_InitLog(2, path_.string().c_str());
  for (int file_type : {0, 4}) {
    UpdateJob* job = nullptr;
    EXPECT_EQ(IPU1_StartUpdateFile(&job, "127.0.0.1:1", "admin", "Secret9", "f", file_type, 0, 0, 0), -1);
    IPU1_CleanupUpdateFile(job);
  }
  const auto lines = log_lines(path_);
  ASSERT_EQ(lines.size(), 2u);  // no summary line below level 3
  const platform::LocalTime now = platform::local_time_now();
  char today[8];
  std::snprintf(today, sizeof today, "%02d%02d ", now.month, now.day);
  const std::string thread = std::to_string(platform::current_thread_id());
  for (const auto& line : lines) {
    // "MMDD hh:mm:ss.mmm-<thread> Brevant.dll: [-1] IPU1_StartUpdateFile: file_type:N\r"
    EXPECT_TRUE(has_stamp(line)) << line;
    EXPECT_EQ(line.substr(0, 5), today);
    // The stamp fills positions 0 to 17, so the thread id starts at 18. With a four-digit id the
    // text after its space starts at 19 + 4 = 23.
    EXPECT_EQ(line.substr(18, thread.size() + 1), thread + " ") << line;
    // The expected file type is read from the line itself, as the character before "\r"; the
    // checks after the loop pin it to 0 and 4. Comparing the whole rest also shows that url, id
    // and password are not in the line.
    EXPECT_EQ(line.substr(19 + thread.size()),
              std::string("Brevant.dll: [-1] IPU1_StartUpdateFile: file_type:") + line[line.size() - 2] + "\r")
        << line;
  }
  EXPECT_NE(lines[0].find("file_type:0"), std::string::npos);
  EXPECT_NE(lines[1].find("file_type:4"), std::string::npos);
}

TEST_F(Log, TheSummaryLineOnlyFromLevelThreeNewestFirst) {
  for (int level : {2, 3}) {
    // Lines are added to an existing file, so each level needs a fresh one for the count to hold.
    fs::remove(path_);
    IPU1_InitLog(static_cast<int8_t>(level), path_.string().c_str());
    ErrorTrace trace{};
    brevant::trace_open(&trace, brevant::log_level());
    brevant::TraceAdd(&trace, -46, "CGI1_CheckDeviceType: error:%d", -46);
    brevant::TraceAdd(&trace, -2, "IPU1_StartUpdateFile: url:%s, device_type:%d", "u", -46);
    // The result is the code added first, -46, not the newest one, -2. The two entries are logged
    // in the order they were added; the summary lists their codes the other way round.
    EXPECT_EQ(ge_StartUpdateFile(&trace), -46);
    brevant::trace_close(&trace);
    const auto lines = log_lines(path_);
    ASSERT_EQ(lines.size(), level == 3 ? 3u : 2u);
    EXPECT_NE(lines[0].find("Brevant.dll: [-46] CGI1_CheckDeviceType: error:-46\r"), std::string::npos);
    EXPECT_NE(lines[1].find("Brevant.dll: [-2] IPU1_StartUpdateFile: url:u, device_type:-46\r"), std::string::npos);
    if (level == 3) {
      EXPECT_NE(lines[2].find("Brevant.dll: [2] ge_StartUpdateFile: -2,-46\r"), std::string::npos);
    }
  }
}

// A line too long for the log is cut to 2047 characters and still ends; the cut keeps whole
// UTF-8 characters of 1 to 4 bytes.
TEST_F(Log, ALongLineIsCutAndStillEnds) {
  IPU1_InitLog(0, path_.string().c_str());
  for (const std::string character : {"x", "é", "한", "\xF0\x9D\x84\x9E"}) {
    SCOPED_TRACE(character.size());
    fs::remove(path_);
    std::string text;
    while (text.size() < 5000) text += character;
    brevant::WriteLogLine(-7, text.c_str());
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string line = all.str();
    EXPECT_LE(line.size(), 2047u);
    // Keeping characters whole may cost up to one byte less than a character: a four-byte one
    // allows 2044 to 2047 bytes, a one-byte one exactly 2047.
    EXPECT_GT(line.size(), 2047u - character.size());
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    const std::string head = "Brevant.dll: [-7] ";
    const std::size_t at = line.find(head);
    ASSERT_NE(at, std::string::npos);
    // What lies between the head and the closing "\r\n". Both are asserted above, because the
    // subtraction would wrap around without them.
    const std::string body = line.substr(at + head.size(), line.size() - 2 - at - head.size());
    EXPECT_TRUE(body == text.substr(0, body.size())) << "the text's start";
    EXPECT_EQ(body.size() % character.size(), 0u) << "whole characters only";
  }
}

TEST_F(Log, NoLogPathWritesNoFile) {
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  for (const char* path : {"", static_cast<const char*>(nullptr)}) {
    // Level 9 is above the level 3 that adds the summary line, and the start below fails with a
    // result that is logged when a path is set. The missing path is thus the reason that no file
    // appears.
    IPU1_InitLog(9, path);
    UpdateJob* job = nullptr;
    EXPECT_EQ(IPU1_StartUpdateFile(&job, "u", "i", "p", "f", 0, 0, 0, 0), -1);
    IPU1_CleanupUpdateFile(job);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  std::error_code ec;
  // The log must not fall back to a default name in the working directory either.
  EXPECT_FALSE(fs::exists(fs::current_path() / "update.log", ec));
}

}  // namespace
