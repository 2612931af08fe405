// The update library (libbrevant.so jobs) against every fault that a job meets: the device's
// web server on both roads, its update port on the type-2 road (through libtarnis.so) and its
// upgrade port on the type-1 road (through libipmestral.so). Each job ends with the right start
// result and notifications within its bound, its clean-up leaves nothing behind, and the
// library's own initialisation and clean-up around it leave no descriptor or thread either.
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/common/e2e_support.h"
#include "tests/common/scoped_env.h"
#include "tests/e2e/fault_support.h"

namespace {

using namespace faults;
using devsim::Service;
using Strings = std::vector<std::string>;

constexpr std::size_t kFirmwareSize = 40000;  // the size of the shared fixture's firmware file

Strings Type2Success(int steps = 4, const std::string& last = "action=firm&status=ok&data=1&comment=update success") {
  Strings out{"action=upload&status=recv&data=" + std::to_string(kFirmwareSize) + "&comment=firmware received"};
  for (int i = 1; i <= steps; ++i) {
    const std::string p = std::to_string(i * 100 / steps);
    out.push_back("action=progress&status=do&data=" + p + "&ui_prog=" + p);
  }
  out.push_back(last);
  return out;
}

enum Ends { kNoEnd, kEnd, kMayEnd };

struct JobCase {
  std::string label;
  FaultSpec fault;
  int32_t start_result;
  // Type 2: every text, in order. Type 1: the result text only, after any progress texts.
  Strings texts;
  Ends ends;                      // whether the end of the job is notified
  std::string silent_note;        // the device's journal note that says the job will hear nothing more
  std::size_t firmware_size = 0;  // 0: the fixture's firmware file
  // > 0: the device reboots after a successful update and should come back with this version
  // (or, with flash-keeps-old-version, with its old one); the job looks the same either way.
  int version_after_update = 0;
  // With version_after_update: the device stays up this long after its success before the
  // reboot begins; the job looks the same.
  int up_after_success_ms = 0;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.label; }

const std::string kRefusedLogin = "action=upload&status=fail&data=-46&comment=invalid id or password";

const JobCase kType2Cases[] = {
    {"no_fault", {}, 1, Type2Success(), kEnd, ""},
    // The web server refuses the login, or never answers (three tries of CANTLE_TIMEOUT_MS):
    // the start fails before any connection to the update port.
    {"web_refused_login", {devsim::fault::kHttpRefuseLogin, ""}, -46, {}, kNoEnd, ""},
    {"web_never_answers", {devsim::fault::kHttpNoAnswer, ""}, -2, {}, kNoEnd, ""},
    {"web_omits_the_update_switch", {devsim::fault::kHttpOmit, "Server.Update.enable"}, -103, {}, kNoEnd, ""},
    // Every query is refused twice as busy and answered on its third attempt.
    {"web_busy_twice", {devsim::fault::kHttpBusyFirst, "2"}, 1, Type2Success(), kEnd, ""},
    // Nothing listens on the reported port: the refused connection ends the job during the wait.
    {"web_reports_a_dead_port", {devsim::fault::kHttpUpdatePort, "1"}, -120, {}, kEnd, ""},
    {"refused_login", {devsim::fault::kUpdateRefuseLogin, ""}, 1, {kRefusedLogin}, kEnd, ""},
    {"never_answers", {devsim::fault::kUpdateNoAnswer, ""}, 1, {}, kNoEnd, "no answer (fault)"},
    // The upload (40 kB) is in the socket buffers before the reset: the start has succeeded and
    // the job ends with nothing from the device.
    {"reset_mid_upload", {devsim::fault::kUpdateResetMidUpload, ""}, 1, {}, kEnd, ""},
    // A firmware file larger than the socket buffers: the reset cuts the send, the start fails
    // (-6 from the upload, given as -9999), and the end of the cut connection may or may not
    // reach the host before the job is released.
    {"reset_mid_upload_large", {devsim::fault::kUpdateResetMidUpload, ""}, -9999, {}, kMayEnd, "", 16u * 1024 * 1024},
    {"close_mid_packet", {devsim::fault::kUpdateCloseMidPacket, ""}, 1, {}, kEnd, ""},
    {"bad_magic", {devsim::fault::kUpdateBadMagic, ""}, 1, {}, kEnd, ""},
    {"split_header", {devsim::fault::kUpdateSplitHeader, ""}, 1, Type2Success(), kEnd, ""},
    {"small_slow_pieces", {devsim::fault::kUpdateManyPieces, ""}, 1, Type2Success(), kEnd, ""},
    {"reply_flood", {devsim::fault::kUpdateFlood, "200"}, 1, Type2Success(200), kEnd, ""},
    {"absurd_length", {devsim::fault::kUpdateAbsurdLength, ""}, 1, {}, kEnd, ""},
    {"absurd_length_text", {devsim::fault::kUpdateAbsurdLength, "x"}, 1, {}, kEnd, ""},
    {"slow_reader", {devsim::fault::kUpdateSlowRead, ""}, 1, Type2Success(), kEnd, ""},
    {"device_failure",
     {devsim::fault::kUpdateResult, "-12"},
     1,
     Type2Success(4, "action=firm&status=fail&data=-12&comment=update failed"),
     kEnd,
     ""},
    // Length fields padded with blanks after the digits: every reply is understood.
    {"padded_length", {devsim::fault::kUpdatePaddedLength, ""}, 1, Type2Success(), kEnd, ""},
    // A header that announces 99,999,999 bytes and nothing after it: the job hears nothing and
    // its clean-up ends the connection.
    {"huge_length_silent",
     {devsim::fault::kUpdateHugeLengthSilent, ""},
     1,
     {},
     kNoEnd,
     "header only, then silent (fault)"},
    {"reboots_into_old_version", {devsim::fault::kFlashKeepsOldVersion, ""}, 1, Type2Success(), kEnd, "", 0, 630},
    {"reboots_a_while_after_its_success", {}, 1, Type2Success(), kEnd, "", 0, 630, 1500},
};

const JobCase kType1Cases[] = {
    {"no_fault", {}, 1, {"action=firm&status=ok&data=1&comment=update success"}, kEnd, ""},
    {"web_refused_login", {devsim::fault::kHttpRefuseLogin, ""}, -46, {}, kNoEnd, ""},
    {"web_never_answers", {devsim::fault::kHttpNoAnswer, ""}, -2, {}, kNoEnd, ""},
    {"web_omits_the_version", {devsim::fault::kHttpOmit, "Properties.Firmware.Version"}, -202, {}, kNoEnd, ""},
    {"refused_login",
     {devsim::fault::kUpgradeRefuseLogin, ""},
     1,
     {"action=firm&status=fail&data=-147&comment=?"},
     kEnd,
     ""},
    {"never_answers",
     {devsim::fault::kUpgradeNoAnswer, ""},
     1,
     {"action=firm&status=fail&data=-15&comment=?"},
     kEnd,
     ""},
    {"reset_mid_upload",
     {devsim::fault::kUpgradeResetMidUpload, ""},
     1,
     {"action=firm&status=fail&data=-14&comment=?"},
     kEnd,
     ""},
    {"close_mid_packet",
     {devsim::fault::kUpgradeCloseMidPacket, ""},
     1,
     {"action=firm&status=fail&data=-15&comment=?"},
     kEnd,
     ""},
    {"slow_reader",
     {devsim::fault::kUpgradeSlowRead, ""},
     1,
     {"action=firm&status=ok&data=1&comment=update success"},
     kEnd,
     ""},
    {"device_failure",
     {devsim::fault::kUpgradeResult, "-31"},
     1,
     {"action=firm&status=fail&data=-31&comment=?"},
     kEnd,
     ""},
    {"reboots_into_old_version",
     {devsim::fault::kFlashKeepsOldVersion, ""},
     1,
     {"action=firm&status=ok&data=1&comment=update success"},
     kEnd,
     "",
     0,
     630},
    {"reboots_a_while_after_its_success",
     {},
     1,
     {"action=firm&status=ok&data=1&comment=update success"},
     kEnd,
     "",
     0,
     630,
     1500},
};

// Counts the process before the library is initialised and after it is cleaned up again.
class JobFaults : public e2e::Fixture, public ::testing::WithParamInterface<JobCase> {
 protected:
  void TearDown() override {
    e2e::Fixture::TearDown();
    guard_.expect_back();
  }

  // Short client time-outs, so that a silent device costs little: set before SetUp() starts the
  // library, put back after TearDown().
  const ScopedEnv cgi_timeout_{"CANTLE_TIMEOUT_MS", "400"};
  const ScopedEnv upgrade_io_timeout_{"IPMESTRAL_IO_TIMEOUT_MS", "1000"};

  void run(int type) {
    const JobCase& c = GetParam();
    devsim::DeviceSimConfig cfg = e2e::device_config(type);
    small_pacing(cfg);
    c.fault.apply(cfg);
    cfg.firmware_version_after_update = c.version_after_update;
    cfg.reboot_after_update_ms = c.up_after_success_ms;
    if (c.version_after_update > 0) cfg.reboot_delay_ms = 50;
    auto sim = e2e::start_device(cfg);
    ASSERT_TRUE(sim);
    if (type == 1) use_upgrade_port(*sim);

    std::string firmware = firmware_.string();
    if (c.firmware_size != 0) {
      firmware = (dir_ / "large-firmware.bin").string();
      std::ofstream(firmware, std::ios::binary) << std::string(c.firmware_size, 'F');
    }
    UpdateJob* job = nullptr;
    const auto started = std::chrono::steady_clock::now();
    const int32_t result =
        IPU1_StartUpdateFile(&job, e2e::url_of(*sim).c_str(), e2e::kUser, e2e::kPassword, firmware.c_str(), 1, 0, 0, 0);
    EXPECT_EQ(result, c.start_result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 7s) << "the start call waits at most its time-outs";
    ASSERT_NE(job, nullptr) << "a job is handed out even when the start fails";
    if (c.ends == kEnd) {
      EXPECT_TRUE(e2e::Host::get().wait_end(job, 10s)) << "no end of the job";
    } else if (!c.silent_note.empty()) {
      EXPECT_TRUE(sim->wait_for(
          [&] {
            const auto j = sim->journal(type == 2 ? Service::Update : Service::Upgrade);
            return !j.empty() && j.back().note == c.silent_note;
          },
          10s));
    }
    IPU1_CleanupUpdateFile(job);  // ends a job that is still waiting for its device

    const auto seen = e2e::Host::get().all();  // after the clean-up: nothing may follow it
    Strings texts;
    std::size_t ends = 0;
    for (const e2e::Seen& s : seen) {
      EXPECT_EQ(s.job, job);
      if (!s.has_record) {
        ++ends;
        continue;
      }
      EXPECT_EQ(ends, 0u) << "a notification after the end of the job: " << s.text;
      texts.push_back(s.text);
    }
    if (c.ends == kMayEnd) EXPECT_LE(ends, 1u);
    else EXPECT_EQ(ends, c.ends == kEnd ? 1u : 0u);
    if (type == 2) {
      EXPECT_EQ(texts, c.texts);
    } else if (c.texts.empty()) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_FALSE(texts.empty());
      // The result text; a "?" stands for the message text that follows the code.
      const std::string& want = c.texts.front();
      const std::string& got = texts.back();
      if (want.back() == '?') EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
      else EXPECT_EQ(got, want);
      for (std::size_t i = 0; i + 1 < texts.size(); ++i)
        EXPECT_EQ(texts[i].rfind("action=progress&status=do&data=", 0), 0u) << texts[i];
    }
    if (c.version_after_update > 0) {
      if (c.up_after_success_ms > 0) {
        // Up with its old version until the reboot begins: counted from its success, which
        // came after the start call began.
        EXPECT_TRUE(sim->wait_for([&] { return sim->state().rebooting || sim->state().boots == 2; }, 10s));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.up_after_success_ms));
      }
      EXPECT_TRUE(sim->wait_for([&] { return sim->state().boots == 2; }, 10s)) << "no reboot after the update";
      const int expected =
          cfg.faults.count(devsim::fault::kFlashKeepsOldVersion) ? cfg.firmware_version : c.version_after_update;
      EXPECT_EQ(sim->state().firmware_version, expected);
    }
    sim->stop();
  }

  LeakGuard guard_;  // constructed before SetUp initialises the library
};

using Type2Faults = JobFaults;
using Type1Faults = JobFaults;

TEST_P(Type2Faults, JobEndsRightAndLeavesNothing) { run(2); }
TEST_P(Type1Faults, JobEndsRightAndLeavesNothing) { run(1); }

INSTANTIATE_TEST_SUITE_P(UploadRoad, Type2Faults, ::testing::ValuesIn(kType2Cases),
                         [](const auto& info) { return case_name(info.param.label); });
INSTANTIATE_TEST_SUITE_P(UpgradeRoad, Type1Faults, ::testing::ValuesIn(kType1Cases),
                         [](const auto& info) { return case_name(info.param.label); });

std::vector<std::string> names_of(const JobCase* begin, const JobCase* end) {
  std::vector<std::string> names;
  for (const JobCase* c = begin; c != end; ++c) names.push_back(c->fault.name());
  return names;
}

}  // namespace

std::vector<std::string> faults::update_type2_faults() {
  return names_of(std::begin(kType2Cases), std::end(kType2Cases));
}
std::vector<std::string> faults::update_type1_faults() {
  return names_of(std::begin(kType1Cases), std::end(kType1Cases));
}
