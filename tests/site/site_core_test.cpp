// The site core's pieces that need no device: the device list (read with each row's line, every
// bad row named, written back), the notification texts, address ranges, outcomes and the exit
// status, the reports, and the event queue's promise never to hold up whoever posts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "site/csv.h"
#include "site/device_list.h"
#include "site/event_queue.h"
#include "site/notify_text.h"
#include "site/outcome.h"
#include "site/password.h"
#include "site/report.h"
#include "site/scan.h"
#include "tests/common/scoped_env.h"
#include "tests/site/recording_sink.h"

namespace {

using namespace site;
using namespace std::chrono_literals;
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

// Blanks before an opening quote and after a closing one are dropped, as around any field; the
// quoted text is kept whole, its commas and blanks included, and the row keeps its three fields.
TEST(DeviceList, BlanksAroundAQuotedFieldHoldingACommaAreDropped) {
  const struct {
    std::string row;
    std::vector<std::string> fields;
  } cases[] = {
      {"cam-1, \"ad,min\" ,env:PW", {"cam-1", "ad,min", "env:PW"}},
      {" \t\"http://cam-2/a,b\",root,  \"file:/p,q\"", {"http://cam-2/a,b", "root", "file:/p,q"}},
      {"cam-3,\t\" ad, min \"\t,prompt", {"cam-3", " ad, min ", "prompt"}},
      {"\"cam-4,\"\"x\"\"\" , admin , env:PW\r", {"cam-4,\"x\"", "admin", "env:PW"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> fields;
    std::string error;
    ASSERT_TRUE(split_csv_row(c.row, fields, &error)) << error;
    EXPECT_EQ(fields, c.fields);
    // The same row in a list: read as one device, not refused and not dropped.
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(parse_device_list(c.row + "\n", devices, &error)) << error;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].url, c.fields[0]);
    EXPECT_EQ(devices[0].user, c.fields[1]);
  }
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

// A list keeps every row it can read; each row it cannot is named by its line with the reason,
// so that a window can load the rest and say what was left out.
TEST(DeviceList, EveryBadRowIsNamedAndTheOthersLoad) {
  const DeviceList list = read_device_list(
      "url,user,password\n"
      "cam-1,admin,env:PW\n"
      "cam-2,admin\n"
      "cam-3,admin,secret\n"
      "\"cam-4,admin,env:PW\n"
      "cam-5,admin,prompt\n");
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].line, 2);
  EXPECT_EQ(list.devices[1].url, "cam-5");
  EXPECT_EQ(list.devices[1].line, 6);
  ASSERT_EQ(list.problems.size(), 3u);
  EXPECT_EQ(list.problems[0].text(), "line 3: expected 3 fields (URL,USER,PASSWORD-SOURCE), found 2");
  EXPECT_EQ(list.problems[1].text(), "line 4: the password source must be env:VARIABLE, file:PATH or prompt");
  EXPECT_EQ(list.problems[2].text(), "line 5: a quote is not closed");
}

// A header may name further columns (a scan's inventory): each row then carries them, and the
// list written back reads the same, quotes, commas and blanks included.
TEST(DeviceList, FurtherColumnsOfTheHeaderAreKeptAndWrittenBack) {
  const std::string text =
      "URL,User,Password,Type,Firmware\n"
      "http://10.0.0.1/,admin,env:PW,2,\"V3.50.0-620, beta\"\n"
      "http://10.0.0.2/,\" ad min \",file:/etc/pw,1,\n";
  const DeviceList list = read_device_list(text);
  ASSERT_TRUE(list.problems.empty()) << list.problems.front().text();
  EXPECT_EQ(list.extra_columns, (std::vector<std::string>{"type", "firmware"}));
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].extra,
            (std::vector<std::pair<std::string, std::string>>{{"type", "2"}, {"firmware", "V3.50.0-620, beta"}}));
  EXPECT_EQ(list.devices[1].user, " ad min ");
  const std::string written = device_list_text(list.devices, list.extra_columns);
  EXPECT_EQ(written,
            "url,user,password,type,firmware\n"
            "http://10.0.0.1/,admin,env:PW,2,\"V3.50.0-620, beta\"\n"
            "http://10.0.0.2/,\" ad min \",file:/etc/pw,1,\n");
  const DeviceList again = read_device_list(written);
  ASSERT_EQ(again.devices.size(), 2u);
  EXPECT_EQ(again.devices[1].user, " ad min ");
  EXPECT_EQ(again.devices[0].extra, list.devices[0].extra);
  // Without the header's further columns a row still needs exactly three fields.
  EXPECT_EQ(read_device_list("cam,admin,env:PW,2\n").problems.front().text(),
            "line 1: expected 3 fields (URL,USER,PASSWORD-SOURCE), found 4");
  EXPECT_EQ(read_device_list("url,user,password,type\ncam,admin,env:PW\n").problems.front().text(),
            "line 2: expected 4 fields (URL,USER,PASSWORD-SOURCE and the header's 1 more), found 3");
}

TEST(Passwords, EachSourceAndWhyItGivesNothing) {
  const fs::path file = fs::current_path() / "site_password_test.txt";
  std::ofstream(file, std::ios::binary) << "from-file\r\nsecond line\n";
  const ScopedEnv set{"SITE_TEST_PW", std::string("from-env")};
  const ScopedEnv unset{"SITE_TEST_UNSET_PW", std::nullopt};
  const ScopedEnv too_long{"SITE_TEST_LONG_PW", std::string(100, 'x')};
  int asked = 0;
  const PasswordPrompt prompt = [&](const std::string& what, std::string& password, std::string*) {
    ++asked;
    password = "typed for " + what;
    return true;
  };
  struct Case {
    PasswordSource source;
    bool ok;
    std::string password_or_error;
  } cases[] = {
      {{PasswordSource::Kind::Env, "SITE_TEST_PW"}, true, "from-env"},
      {{PasswordSource::Kind::Env, "SITE_TEST_UNSET_PW"},
       false,
       "the environment variable SITE_TEST_UNSET_PW is not set"},
      {{PasswordSource::Kind::Env, "SITE_TEST_LONG_PW"}, false, "the password is longer than 99 bytes"},
      {{PasswordSource::Kind::File, file.string()}, true, "from-file"},
      {{PasswordSource::Kind::File, file.string() + ".missing"},
       false,
       "the password file " + file.string() + ".missing cannot be read"},
      {{PasswordSource::Kind::Prompt, ""}, true, "typed for admin at cam-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.describe());
    std::string password, error;
    EXPECT_EQ(read_password(c.source, "admin at cam-1", prompt, password, &error), c.ok);
    EXPECT_EQ(c.ok ? password : error, c.password_or_error);
    if (!c.ok) {
      EXPECT_TRUE(password.empty()) << "nothing of a refused password is kept";
    }
  }
  EXPECT_EQ(asked, 1);
  // No one to ask: the prompt source is refused.
  std::string password, error;
  EXPECT_FALSE(read_password({}, "admin at cam-1", nullptr, password, &error));
  EXPECT_EQ(error, "no one to ask for the password");
  fs::remove(file);
}

TEST(Ranges, TheFormsARangeIsWrittenIn) {
  struct Case {
    const char* text;
    const char* first;  // nullptr: refused
    const char* last;
    std::uint64_t size;
  } cases[] = {
      {"10.1.2.10-10.1.2.60", "10.1.2.10", "10.1.2.60", 51},
      {" 10.1.2.10 - 10.1.2.10 ", "10.1.2.10", "10.1.2.10", 1},
      {"10.1.2.7", "10.1.2.7", "10.1.2.7", 1},
      // A block leaves out its network and broadcast addresses, down to /30.
      {"10.1.2.0/24", "10.1.2.1", "10.1.2.254", 254},
      {"10.1.2.77/24", "10.1.2.1", "10.1.2.254", 254},
      {"10.1.2.4/30", "10.1.2.5", "10.1.2.6", 2},
      {"10.1.2.4/31", "10.1.2.4", "10.1.2.5", 2},
      {"10.1.2.4/32", "10.1.2.4", "10.1.2.4", 1},
      {"10.0.0.0/8", "10.0.0.1", "10.255.255.254", 16777214},
      {"10.1.2.60-10.1.2.10", nullptr, nullptr, 0},
      {"10.1.2.0/33", nullptr, nullptr, 0},
      {"10.1.2.0/", nullptr, nullptr, 0},
      {"10.1.2.256", nullptr, nullptr, 0},
      {"10.1.2", nullptr, nullptr, 0},
      {"10.1.2.3.4", nullptr, nullptr, 0},
      {"0x0a.1.2.3", nullptr, nullptr, 0},
      {"camera-1", nullptr, nullptr, 0},
      {"", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AddressRange range;
    std::string error;
    const bool ok = parse_range(c.text, range, &error);
    EXPECT_EQ(ok, c.first != nullptr) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(dotted(range.first), c.first);
    EXPECT_EQ(dotted(range.last), c.last);
    EXPECT_EQ(range.size(), c.size);
  }
  // Overlapping ranges count and list their common addresses once.
  AddressRange a, b;
  ASSERT_TRUE(parse_range("10.0.0.1-10.0.0.10", a, nullptr));
  ASSERT_TRUE(parse_range("10.0.0.5-10.0.0.12", b, nullptr));
  EXPECT_EQ(address_count({a, b}), 12u);
  const std::vector<std::uint32_t> all = expand({b, a});
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(dotted(all.front()), "10.0.0.1");
  EXPECT_EQ(dotted(all.back()), "10.0.0.12");
}

SummaryRow row(JobOutcome::Kind kind, int code = 0) {
  SummaryRow r;
  r.outcome = {kind, code, ""};
  return r;
}

TEST(Outcomes, TheExitStatusOfABatch) {
  using K = JobOutcome::Kind;
  struct Case {
    std::vector<K> kinds;
    int status;
  } cases[] = {
      {{K::Updated, K::Skipped, K::Confirmed}, 0},
      {{K::Updated, K::Failed}, 1},
      {{K::StartFailed}, 1},
      {{K::NotStarted, K::Updated}, 1},
      {{K::Unchanged}, 1},
      {{K::Failed, K::TimedOut, K::Updated}, 3},
      {{K::Unknown, K::Failed}, 3},
      {{}, 0},
  };
  for (const Case& c : cases) {
    std::vector<SummaryRow> rows;
    for (K k : c.kinds) rows.push_back(row(k));
    EXPECT_EQ(batch_exit_status(rows), c.status) << testing::PrintToString(rows.size());
  }
}

TEST(Reports, TheRunReportAsJsonAndCsv) {
  std::vector<SummaryRow> rows(3);
  rows[0] = {0,
             2,
             "http://10.0.0.1/",
             "admin",
             2,
             "10.0.0.1:4000",
             {JobOutcome::Kind::Confirmed, 630, "firmware version 630"}};
  rows[1] = {1, 3, "http://10.0.0.2/", "admin", 1, "", {JobOutcome::Kind::StartFailed, -46, "Failed, \"quoted\""}};
  rows[2] = {2, 5, "http://10.0.0.3/", "admin", 0, "", {JobOutcome::Kind::NotStarted, 0, "stopped before its turn"}};
  const nlohmann::json j = run_report_json(rows, "fw.bin", 4, true);
  EXPECT_EQ(j, nlohmann::json::parse(R"({
    "firmware": "fw.bin", "parallel": 4, "interrupted": true,
    "summary": {"devices": 3, "updated": 0, "failed": 1, "timed_out": 0, "not_started": 1, "skipped": 0,
                "confirmed": 1, "unchanged": 0, "unknown": 0},
    "devices": [
      {"line": 2, "url": "http://10.0.0.1/", "user": "admin", "result": "confirmed", "code": 630,
       "reason": "firmware version 630", "device_type": 2, "address": "10.0.0.1:4000"},
      {"line": 3, "url": "http://10.0.0.2/", "user": "admin", "result": "start_failed", "code": -46,
       "reason": "Failed, \"quoted\"", "device_type": 1, "address": ""},
      {"line": 5, "url": "http://10.0.0.3/", "user": "admin", "result": "not_started", "code": 0,
       "reason": "stopped before its turn", "device_type": 0, "address": ""}]})"));
  EXPECT_EQ(run_report_csv(rows),
            "line,url,user,result,code,reason,type,address\n"
            "2,http://10.0.0.1/,admin,confirmed,630,firmware version 630,2,10.0.0.1:4000\n"
            "3,http://10.0.0.2/,admin,start_failed,-46,\"Failed, \"\"quoted\"\"\",1,\n"
            "5,http://10.0.0.3/,admin,not_started,0,stopped before its turn,,\n");
}

TEST(Reports, AFileIsWrittenWholeOrNotAtAll) {
  const fs::path dir = fs::current_path() / "site_write_whole";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_TRUE(write_whole((dir / "r.json").string(), "new"));
  std::string text;
  {
    std::ifstream in(dir / "r.json");  // closed before the folder goes (Windows keeps an open file)
    std::getline(in, text);
  }
  EXPECT_EQ(text, "new");
  // Into a folder that does not exist: false, and nothing is left behind.
  EXPECT_FALSE(write_whole((dir / "missing" / "r.json").string(), "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// A sink that holds on to its first event until it is let go.
class HeldSink : public Sink {
 public:
  void on_event(const Event& event) override {
    std::unique_lock lock(mutex_);
    got_.push_back(std::get<Note>(event).text);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_got(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> got_;
  bool released_ = false;
};

// Posting never waits for the sink: a sink that is stuck holds up no one who posts, and once it
// goes on it gets everything, in order, on the queue's own thread.
TEST(EventQueue, PostingNeverWaitsForTheSink) {
  HeldSink sink;
  {
    Events events(sink);
    events.post(Note{"first"});
    ASSERT_TRUE(sink.wait_got(1));
    // The sink is stuck in its first event: a thousand more go in at once from another thread.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread poster([&] {
      for (int i = 0; i < 1000; ++i) events.post(Note{std::to_string(i)});
      std::lock_guard lock(mutex);
      done = true;
      done_cv.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(done_cv.wait_for(lock, 10s, [&] { return done; })) << "posting waited for the sink";
    }
    EXPECT_EQ(sink.got().size(), 1u);
    sink.release();
    poster.join();
    events.flush();
    const std::vector<std::string> got = sink.got();
    ASSERT_EQ(got.size(), 1001u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i) + 1], std::to_string(i));
  }
}

}  // namespace
