// The update library against simulated devices: the type-1 road through the upgrade library,
// every start failure, the attempts of each query, and many jobs at once.
#include <array>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "crypto/crypto.h"
#include "tests/common/e2e_support.h"
#include "tests/common/process_counts.h"
#include "tests/common/upgrade_digest.h"

namespace {

using namespace e2e;
using devsim::DeviceSimConfig;
using devsim::Service;

// The digest the upgrade library sent, from the device's journal of its upgrade port.
std::array<unsigned char, 16> sent_digest(const devsim::DeviceSim& sim) {
  // Value initialisation makes the array all zeros. That is also the digest the firmware 600 test
  // expects, so the failure recorded below is what keeps a missing request from passing there
  // unnoticed.
  std::array<unsigned char, 16> out{};
  const auto journal = sim.journal(Service::Upgrade);
  // The digest occupies bytes 12 to 27 of the first entry, so 12 + 16 = 28 bytes must be present
  // before the copy may read them.
  if (journal.empty() || journal[0].bytes.size() < 28) {
    ADD_FAILURE() << "no upgrade request";
    return out;
  }
  std::memcpy(out.data(), journal[0].bytes.data() + 12, 16);
  return out;
}

using Type1 = Fixture;

TEST_F(Type1, ProgressThenResultThenEndOfJob) {
  auto sim = start_device(device_config(1));
  ASSERT_TRUE(sim);
  use_upgrade_port(*sim);
  UpdateJob* job = nullptr;
  // The flag after the file type is 0 here and the device stores mode 176; the firmware 600 test
  // passes 1 and gets 177.
  ASSERT_EQ(
      IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 11, 12), 1);
  ASSERT_NE(job, nullptr);
  // The start call returns while the update is still under way, so the job's notifications and the
  // stored firmware are examined only after its end has arrived.
  ASSERT_TRUE(Host::get().wait_end(job));
  EXPECT_EQ(job->device_type, 1);
  EXPECT_STREQ(job->ip, "127.0.0.1");
  EXPECT_EQ(job->port, 4004);
  EXPECT_STREQ(job->mac, "00:1C:63:5A:0E:21");
  const auto seen = Host::get().of(job);
  // Three is the least that the indexing below needs: one progress notification, the result and
  // the end of the job. ASSERT stops the test here, since size() - 3 would wrap round on a shorter
  // list.
  ASSERT_GE(seen.size(), 3u);
  // The last two entries are the result and the end, so the loop stops before them. Adding 2 to i,
  // and not subtracting it from the unsigned size, avoids wrapping. With 5 entries it checks 0, 1
  // and 2.
  for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
    // The text repeats value1 in both fields: a value of 40 must read data=40&ui_prog=40.
    EXPECT_EQ(seen[i].text, "action=progress&status=do&data=" + std::to_string(seen[i].value1) +
                                "&ui_prog=" + std::to_string(seen[i].value1));
    EXPECT_EQ(seen[i].ip, "127.0.0.1");
    EXPECT_EQ(seen[i].port, 4004);
  }
  // The last progress notification must report completion: value1 is 100 and value2 is the full
  // size of the firmware in bytes.
  EXPECT_EQ(seen[seen.size() - 3].value1, 100);
  EXPECT_EQ(seen[seen.size() - 3].value2, static_cast<int32_t>(firmware_bytes_.size()));
  EXPECT_EQ(seen[seen.size() - 2].text, "action=firm&status=ok&data=1&comment=update success");
  // The end of a job is recognised by the absence of a record, not by a text, so it has to be the
  // very last entry.
  EXPECT_FALSE(seen.back().has_record);
  EXPECT_EQ(Host::get().all().size(), seen.size());  // nothing went out without the job
  // The device checked the digest of id, password and its MAC (firmware 620).
  EXPECT_EQ(sent_digest(*sim), testcommon::upgrade_credential_digest(kUser, kPassword, "00:1C:63:5A:0E:21"));
  const auto stored = sim->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].mode, 176);
  EXPECT_EQ(stored[0].bytes, firmware_bytes_);
  IPU1_CleanupUpdateFile(job);
  const std::string log = read_file(log_);
  // The log is read after the job has been released, so lines written during the cleanup are
  // searched for the password as well.
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(Type1, Firmware600SendsAZeroDigestAndTheOptionSelectsMode177) {
  DeviceSimConfig cfg = device_config(1);
  cfg.firmware_version = 600;
  auto sim = start_device(cfg);
  ASSERT_TRUE(sim);
  use_upgrade_port(*sim);
  UpdateJob* job = nullptr;
  ASSERT_EQ(IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 1, 0, 0),
            1);
  ASSERT_TRUE(Host::get().wait_end(job));
  // An all-zero array stands for no digest sent. Had no request arrived at all, sent_digest()
  // would return the same value but mark the test as failed.
  EXPECT_EQ(sent_digest(*sim), (std::array<unsigned char, 16>{}));
  const auto stored = sim->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].mode, 177);
  const auto seen = Host::get().of(job);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].text, "action=firm&status=ok&data=1&comment=update success");
  IPU1_CleanupUpdateFile(job);
}

TEST_F(Type1, ADeviceFailureArrivesAsTheResultNotification) {
  const struct {
    const char* fault;
    std::string text;
  } cases[] = {
      {"-33", "action=firm&status=fail&data=-33&comment=This is unknown file format[errcode:-33]"},
      {"2", "action=firm&status=ok&data=2&comment=update skip"},
  };
  for (const auto& c : cases) {
    Host::get().clear();  // a new job may get the address of the one freed before
    DeviceSimConfig cfg = device_config(1);
    // The fault value is the result code the device reports. It comes back as data= in the text:
    // -33 gives status=fail, while 2 still counts as ok, with the comment "update skip".
    cfg.faults[devsim::fault::kUpgradeResult] = c.fault;
    auto sim = start_device(cfg);
    ASSERT_TRUE(sim);
    // Each pass starts a new device, so the upgrade port has to be set again for that device
    // before the job starts.
    use_upgrade_port(*sim);
    UpdateJob* job = nullptr;
    // The start succeeds in both cases; the device's verdict comes later and only through the
    // notification, so the return value stays 1 even for -33.
    ASSERT_EQ(
        IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 0, 0), 1);
    ASSERT_TRUE(Host::get().wait_end(job));
    const auto seen = Host::get().of(job);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].text, c.text);
    EXPECT_FALSE(seen.back().has_record);
    IPU1_CleanupUpdateFile(job);
  }
}

// One simulated device for each way a start can fail.
struct FailureRow {
  const char* name;
  int type;  // 0: no device at all
  int file_type;
  // Runs on the configuration before the device starts, so the fault is in place for its first
  // request. It is not called when type is 0.
  std::function<void(DeviceSimConfig&)> tweak;
  const char* password;
  int32_t result;
  std::vector<std::string> log_lines;  // fragments that the log must hold, in this order
};

// The list opens with 2000, so its row gets past the check that ends the "1000, 20000" row with
// -111, and fails on length with -102 instead. From 4 characters, 333 additions of 6 give 2002,
// the first length that is not below 2000.
std::string long_function_list() {
  std::string list = "2000";
  while (list.size() < 2000) list += ", 1000";
  return list;
}

using StartFailure = Fixture;

TEST_F(StartFailure, EachGivesItsResult) {
  // Builds a tweak that makes the device leave one parameter out of its answers. The inner lambda
  // keeps only the pointer, which is enough because the rows pass string literals.
  const auto omit = [](const char* name) {
    return [name](DeviceSimConfig& c) { c.faults[devsim::fault::kHttpOmit] = name; };
  };
  const auto none = [](DeviceSimConfig&) {};
  const std::vector<FailureRow> rows = {
      {"file type 0", 2, 0, none, kPassword, -1, {"[-1] IPU1_StartUpdateFile: file_type:0"}},
      {"file type 4", 1, 4, none, kPassword, -1, {"[-1] IPU1_StartUpdateFile: file_type:4"}},
      {"password refused",
       2,
       1,
       none,
       "wrong",
       -46,
       {"[-46] CGI1_CheckDeviceType: error:-46", "[-2] IPU1_StartUpdateFile: url:", "device_type:-46",
        "[2] ge_StartUpdateFile: -2,-46"}},
      {"no device",
       0,
       1,
       none,
       kPassword,
       -41,
       {"[-41] CGI1_CheckDeviceType: error:-41", "[2] ge_StartUpdateFile: -2,-41"}},
      {"type-2 MAC", 2, 1, omit("Network.eth0.mac"), kPassword, -106, {"[-106] IPU1_StartUpdateFile: url:http://"}},
      {"type-1 MAC", 1, 1, omit("Network.eth0.MACAddress"), kPassword, -9999, {"[-206] IPU1_StartUpdateFile: url:"}},
      {"function list",
       2,
       1,
       omit("Server.Update.function"),
       kPassword,
       -110,
       {"[-3] CGI1_GetParamKwcOne: url:", "[-110] IPU1_StartUpdateFile: url:"}},
      {"function 20000",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.function = "1000, 20000"; },
       kPassword,
       -111,
       {"[-1] check_function: result:1000, 20000", "[-111] IPU1_StartUpdateFile: url:"}},
      {"file type 2", 2, 2, none, kPassword, -101, {"[-101] IPU1_StartUpdateFile: file_type:2"}},
      {"settings list",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.function = long_function_list(); },
       kPassword,
       -102,
       {"[-102] IPU1_StartUpdateFile: url:"}},
      {"enable missing",
       2,
       1,
       omit("Server.Update.enable"),
       kPassword,
       -103,
       {"[-103] IPU1_StartUpdateFile: result:Server.Update.function=1000, 2000"}},
      {"enable Yes",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.enable = "Yes"; },
       kPassword,
       -104,
       {"[-104] IPU1_StartUpdateFile: buf:Yes"}},
      {"enable yes+space",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.enable = "yes "; },
       kPassword,
       -104,
       {"[-104] IPU1_StartUpdateFile: buf:yes \r"}},
      // Control characters and backslashes from the device are escaped, so its text stays on
      // the one line and cannot end it or pose as another.
      {"enable with control characters",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.enable = "no\x1b[2J\r\tx\\n\x7f"; },
       kPassword,
       -104,
       {"[-104] IPU1_StartUpdateFile: buf:no\\x1B[2J\\r\\tx\\\\n\\x7F\r\n"}},
      {"function text forging a line",
       2,
       1,
       [](DeviceSimConfig& c) { c.update.function = "1000\r0426 10:00:00.000-1 Brevant.dll: [1] forged"; },
       kPassword,
       -111,
       {"[-1] check_function: result:1000\\r0426 10:00:00.000-1 Brevant.dll: [1] forged\r\n"}},
      {"port missing", 2, 1, omit("Server.Update.port"), kPassword, -105, {"[-105] IPU1_StartUpdateFile: result:"}},
      {"version missing",
       1,
       1,
       omit("Properties.Firmware.Version"),
       kPassword,
       -202,
       {"[-202] IPU1_StartUpdateFile: url:http://", ", id:admin-***"}},
      {"version 599",
       1,
       1,
       [](DeviceSimConfig& c) { c.firmware_version = 599; },
       kPassword,
       -203,
       {"[-203] IPU1_StartUpdateFile: firmware_version:V3.50.0-599"}},
      {"type-1 file type 2", 1, 2, none, kPassword, -201, {"[-201] IPU1_StartUpdateFile: firmver:620"}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a log of its own, or fragments and malformed lines left by an earlier row
    // would be taken for this one's.
    std::filesystem::remove(log_);
    Host::get().clear();
    std::unique_ptr<devsim::DeviceSim> sim;
    std::string url = "http://127.0.0.1:1/";  // nothing listens there
    // The "no device" row leaves sim null and keeps the url that refuses connections; code further
    // down that uses sim has to allow for this.
    if (row.type != 0) {
      DeviceSimConfig cfg = device_config(row.type);
      row.tweak(cfg);
      sim = start_device(cfg);
      ASSERT_TRUE(sim);
      url = url_of(*sim);
      if (row.type == 1) use_upgrade_port(*sim);
    }
    UpdateJob* job = nullptr;
    EXPECT_EQ(IPU1_StartUpdateFile(&job, url.c_str(), kUser, row.password, firmware_.string().c_str(), row.file_type, 0,
                                   0, 0),
              row.result);
    // Even a failed start hands back a job, so the caller must release it in this case too.
    ASSERT_NE(job, nullptr);
    const std::string log = read_file(log_);
    // The search for each fragment begins where the previous one ended, so the order is checked as
    // well as the presence. A fragment that is not found leaves the position alone, and the
    // remaining ones are still looked for.
    std::size_t at = 0;
    for (const std::string& fragment : row.log_lines) {
      const std::size_t found = log.find(fragment, at);
      EXPECT_NE(found, std::string::npos) << fragment << "\nin the log:\n" << log;
      if (found != std::string::npos) at = found + fragment.size();
    }
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_NE(log.find("[2] ge_StartUpdateFile: "), std::string::npos);
    // Every line has the log's own form, whatever the device answered.
    static const std::regex kLine(R"(\d{4} \d\d:\d\d:\d\d\.\d{3}-\d+ Brevant\.dll: \[-?\d+\] [^\r\n]*\r)");
    // getline splits at LF only, so each line keeps its CR, which the pattern demands at the end
    // and forbids anywhere before it. An unescaped CR from the device would therefore fail the
    // match.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    // A file type outside 1 to 3 must be rejected before the device is contacted. Both rows of
    // this kind, 0 and 4, have a device, so sim is not null here.
    if (row.file_type < 1 || row.file_type > 3) {
      EXPECT_TRUE(sim->journal(Service::Http).empty());
    }
    IPU1_CleanupUpdateFile(job);
    // Checked after the cleanup, so a notification sent while the job was being released would be
    // caught too.
    EXPECT_TRUE(Host::get().all().empty());  // a failed start notifies nothing of its own
    if (sim) {
      EXPECT_TRUE(sim->firmware().empty());
    }
  }
}

// How often the device was asked one query past its login: each call's first request carries
// no credentials and is answered 401, so only the requests after it count as attempts.
int attempts(const devsim::DeviceSim& sim, const std::string& query) {
  int n = 0;
  for (const devsim::JournalEntry& e : sim.journal(Service::Http)) {
    // Only the text up to the first CRLF is searched, so a query that appears in a header is not
    // counted as an attempt.
    const std::string request_line = e.bytes.substr(0, e.bytes.find("\r\n"));
    if (e.note != "GET 401" && request_line.find(query) != std::string::npos) ++n;
  }
  return n;
}

using QueryAttempts = Fixture;

// The device refuses the first requests of each query as busy: every query of the start is
// tried three times in a row, the firmware version once.
TEST_F(QueryAttempts, EachQueryIsTriedThreeTimesTheFirmwareVersionOnce) {
  const struct {
    const char* name;
    int type;
    const char* busy;  // requests of each query refused
    int32_t result;
    std::vector<std::pair<std::string, int>> asked;  // query, attempts
  } rows[] = {
      {"type 2, refused twice",
       2,
       "2",
       1,
       {{"action=type", 3},
        {"name=Network.eth0.mac", 3},
        {"name=Server.Update.function", 3},
        {"group=Server.Update.*", 3}}},
      // The device type is the first query: three refusals (503, -6) end the start there.
      {"type 2, refused three times", 2, "3", -2, {{"action=type", 3}, {"action=get", 0}}},
      {"type 1, refused twice",
       1,
       "2",
       -202,
       {{"action=type", 3}, {"name=Network.eth0.MACAddress", 3}, {"name=Properties.Firmware.Version", 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Host::get().clear();
    DeviceSimConfig cfg = device_config(row.type);
    // With "2" the third attempt gets through, so a query tried three times succeeds, while the
    // firmware version, asked once, meets a refusal and ends the type-1 start with -202. With "3"
    // all attempts at the first query are used up.
    cfg.faults[devsim::fault::kHttpBusyFirst] = row.busy;
    auto sim = start_device(cfg);
    ASSERT_TRUE(sim);
    UpdateJob* job = nullptr;
    const int32_t result =
        IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 0, 0);
    EXPECT_EQ(result, row.result);
    ASSERT_NE(job, nullptr);
    // Only the first row starts an upload. The other rows fail before that, so waiting for their
    // end would wait for a notification that a failed start does not send.
    if (result == 1) {
      EXPECT_TRUE(Host::get().wait_end(job));
      EXPECT_EQ(sim->firmware().size(), 1u);
    }
    // A count of 0 matters as much as 3: "action=get" must not be asked once the device type query
    // has failed.
    for (const auto& [query, count] : row.asked) EXPECT_EQ(attempts(*sim, query), count) << query;
    IPU1_CleanupUpdateFile(job);
  }
}

using ManyJobs = Fixture;

TEST_F(ManyJobs, EachEndsAndCleanupLeavesNothingBehind) {
  constexpr int kDevices = 32;
  constexpr int kType2 = 16;  // the rest are type-1 devices
  IPU1_UpdateCleanup();       // count what the library adds from the start
  counts::settle_runtime();
  // The baseline is taken with the library shut down and the runtime settled, so whatever remains
  // above it at the end was left by the library or the devices.
  const counts::Snapshot before;
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  IPU1_RegistUpdateCallback(&Host::callback);
  {
    // Device i listens at 127.0.0.(100 + i), from .100 to .131. Distinct addresses are what make
    // the comparison of notification and job below meaningful; with one shared address a mix-up
    // would go unseen.
    const auto sims = start_mixed_devices(kDevices, kType2, [](int i) { return "127.0.0." + std::to_string(100 + i); });
    ASSERT_EQ(sims.size(), static_cast<std::size_t>(kDevices));
    std::vector<UpdateJob*> jobs(kDevices, nullptr);
    // All the starts are made before any wait, so the jobs overlap. Stopping at the first failed
    // start keeps null jobs out of the loops that follow.
    for (int i = 0; i < kDevices; ++i)
      ASSERT_EQ(IPU1_StartUpdateFile(&jobs[i], url_of(*sims[i]).c_str(), kUser, kPassword, firmware_.string().c_str(),
                                     1, 0, i, 0),
                1)
          << i;
    // Waiting for all the ends first means the list copied below is complete when it is checked.
    for (int i = 0; i < kDevices; ++i) ASSERT_TRUE(Host::get().wait_end(jobs[i])) << i;
    const auto all = Host::get().all();
    // The loop reads fields through s.job, so it has to finish before the jobs are released
    // further down.
    for (const Seen& s : all) {
      ASSERT_NE(s.job, nullptr);
      if (s.has_record) {
        EXPECT_EQ(s.ip, s.job->ip);  // each notification names its own job
      }
    }
    for (int i = 0; i < kDevices; ++i) {
      const auto seen = Host::get().of(jobs[i]);
      ASSERT_GE(seen.size(), 2u);
      EXPECT_EQ(seen[seen.size() - 2].text, "action=firm&status=ok&data=1&comment=update success");
      // Exactly one notification without a record is allowed for a job: none would mean a lost
      // end, two a repeated one.
      EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return !s.has_record; }), 1);
      EXPECT_EQ(sims[i]->firmware().size(), 1u);
      IPU1_CleanupUpdateFile(jobs[i]);
    }
    // The devices use threads and sockets in this same process, so they must be stopped, and then
    // destroyed by the closing brace, before the counts are compared.
    for (auto& sim : sims) sim->stop();
  }
  IPU1_UpdateCleanup();
  // The system may keep an idle worker of its own thread pool for a few seconds (Windows).
  EXPECT_EQ(counts::threads_settle_to(before.threads), before.threads) << counts::thread_names();
  // Compared after the library's cleanup and the wait for threads, so a socket or file still open
  // shows up as a higher count than the baseline.
  EXPECT_EQ(counts::descriptors(), before.descriptors);
}

}  // namespace
