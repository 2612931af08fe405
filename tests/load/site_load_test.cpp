// A site under faults, at scale: 256 simulated devices of both types, each with a fault of the
// fault matrix drawn at random (or none), updated as one site through `fwupdate batch` with the
// skip rule and version confirmation. Every device must end as its fault calls for, every job
// within its bound, and the run must leave nothing behind. The draw is seeded; the seed is
// printed, and SITE_LOAD_SEED=N replays a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <devsim/device_sim.h>
#include "tests/common/process_counts.h"
#include "tests/common/sim_devices.h"
#include "tests/tools/fwupdate/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 256;
constexpr int kParallel = 32;
constexpr int kOldVersion = 620;
constexpr int kNewVersion = 630;
constexpr int kJobTimeoutS = 8;        // --timeout: a device that never answers costs this
constexpr int kConfirmBoundS = 30;     // --confirm-timeout
constexpr auto kStartAllowance = 20s;  // the start call's own waits (three CGI tries, the connect)

// What a device's fault calls for at the end of its job.
struct Outcome {
  std::string result;  // as the report has it: "confirmed", "failed", ...
  int code;            // the report's code
};

// One row the draw picks from: a fault of the matrix (or none) on a device of one type.
struct Row {
  std::string label;
  int type;
  std::optional<devsim::Fault> fault;  // none: a healthy device
  std::string value;
  Outcome outcome;
  int version = kOldVersion;    // the version the device runs before the update
  int up_after_success_ms = 0;  // the device answers with its old version this long first
};

const Outcome kConfirmed{"confirmed", kNewVersion};
const Outcome kNoResult{"failed", 0};  // the job ended without a result from the device

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"type 2, no fault", 2, {}, "", kConfirmed},
      {"type 2, already current", 2, {}, "", {"skipped", kNewVersion}, kNewVersion},
      {"type 2, old version for a while", 2, {}, "", kConfirmed, kOldVersion, 1500},
      {"type 2, web login refused", 2, devsim::fault::kHttpRefuseLogin, "", {"start_failed", -46}},
      {"type 2, web never answers", 2, devsim::fault::kHttpNoAnswer, "", {"start_failed", -2}},
      {"type 2, no update switch", 2, devsim::fault::kHttpOmit, "Server.Update.enable", {"start_failed", -103}},
      {"type 2, web busy twice", 2, devsim::fault::kHttpBusyFirst, "2", kConfirmed},
      {"type 2, dead update port", 2, devsim::fault::kHttpUpdatePort, "1", {"start_failed", -120}},
      {"type 2, upload login refused", 2, devsim::fault::kUpdateRefuseLogin, "", {"failed", -46}},
      {"type 2, never answers", 2, devsim::fault::kUpdateNoAnswer, "", {"timed_out", 0}},
      {"type 2, reset mid upload", 2, devsim::fault::kUpdateResetMidUpload, "", kNoResult},
      {"type 2, close mid packet", 2, devsim::fault::kUpdateCloseMidPacket, "", kNoResult},
      {"type 2, bad magic", 2, devsim::fault::kUpdateBadMagic, "", kNoResult},
      {"type 2, split header", 2, devsim::fault::kUpdateSplitHeader, "", kConfirmed},
      {"type 2, many pieces", 2, devsim::fault::kUpdateManyPieces, "", kConfirmed},
      {"type 2, reply flood", 2, devsim::fault::kUpdateFlood, "200", kConfirmed},
      {"type 2, absurd length", 2, devsim::fault::kUpdateAbsurdLength, "", kNoResult},
      {"type 2, slow reader", 2, devsim::fault::kUpdateSlowRead, "", kConfirmed},
      {"type 2, device failure", 2, devsim::fault::kUpdateResult, "-12", {"failed", -12}},
      {"type 2, padded length", 2, devsim::fault::kUpdatePaddedLength, "", kConfirmed},
      {"type 2, huge length then silent", 2, devsim::fault::kUpdateHugeLengthSilent, "", {"timed_out", 0}},
      {"type 2, keeps its old version", 2, devsim::fault::kFlashKeepsOldVersion, "", {"unchanged", kOldVersion}},
      {"type 1, no fault", 1, {}, "", kConfirmed},
      {"type 1, already current", 1, {}, "", {"skipped", kNewVersion}, kNewVersion},
      {"type 1, old version for a while", 1, {}, "", kConfirmed, kOldVersion, 1500},
      {"type 1, web login refused", 1, devsim::fault::kHttpRefuseLogin, "", {"start_failed", -46}},
      {"type 1, web never answers", 1, devsim::fault::kHttpNoAnswer, "", {"start_failed", -2}},
      {"type 1, no version", 1, devsim::fault::kHttpOmit, "Properties.Firmware.Version", {"start_failed", -202}},
      {"type 1, upgrade login refused", 1, devsim::fault::kUpgradeRefuseLogin, "", {"failed", -147}},
      {"type 1, never answers", 1, devsim::fault::kUpgradeNoAnswer, "", {"failed", -15}},
      {"type 1, reset mid upload", 1, devsim::fault::kUpgradeResetMidUpload, "", {"failed", -14}},
      {"type 1, close mid packet", 1, devsim::fault::kUpgradeCloseMidPacket, "", {"failed", -15}},
      {"type 1, slow reader", 1, devsim::fault::kUpgradeSlowRead, "", kConfirmed},
      {"type 1, device failure", 1, devsim::fault::kUpgradeResult, "-31", {"failed", -31}},
      {"type 1, keeps its old version", 1, devsim::fault::kFlashKeepsOldVersion, "", {"unchanged", kOldVersion}},
  };
  return table;
}

const Row& no_fault(int type) {
  for (const Row& row : rows())
    if (row.type == type && !row.fault && row.outcome.result == "confirmed" && row.up_after_success_ms == 0) return row;
  throw std::logic_error("no row without a fault");
}

unsigned seed_of_run() {
  if (const char* text = std::getenv("SITE_LOAD_SEED")) return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

std::string address_of(int device) {
  return "127.0." + std::to_string(50 + device / 250) + "." + std::to_string(1 + device % 250);
}

// The JSON events of the run, each with the time it arrived.
struct Event {
  nlohmann::json body;
  Clock::time_point at;
};

class SiteLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("site_load_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(SiteLoad, TwoHundredFiftySixDevicesUnderFaultsEndAsTheirFaultsCallFor) {
  const unsigned seed = seed_of_run();
  std::cout << "site load: seed " << seed << " (SITE_LOAD_SEED=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  // A third of the devices without a fault, the others spread over the rows.
  std::uniform_int_distribution<std::size_t> pick(0, rows().size() - 1);
  std::bernoulli_distribution healthy(1.0 / 3);
  std::vector<const Row*> plan;
  for (int i = 0; i < kDevices; ++i) {
    const Row* row = &rows()[pick(draw)];
    if (healthy(draw)) row = &no_fault(row->type);
    plan.push_back(row);
  }

  const std::size_t descriptors_before = counts::descriptors();
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims;
  int upgrade_port = 0;  // the upgrade library reaches every type-1 device on one port
  for (int i = 0; i < kDevices; ++i) {
    const Row& row = *plan[static_cast<std::size_t>(i)];
    devsim::DeviceSimConfig cfg = e2e::device_config(row.type, address_of(i));
    cfg.limits.io_timeout_ms = 3000;
    cfg.limits.fault_pause_ms = 5;
    cfg.limits.slow_read_pause_ms = 1;
    cfg.firmware_version = row.version;
    cfg.firmware_version_after_update = kNewVersion;
    // Down for longer than the release of a job and two polls of the confirmation on a busy
    // machine, so that a restart is always seen.
    cfg.reboot_delay_ms = 4000;
    cfg.reboot_after_update_ms = row.up_after_success_ms;
    if (row.fault) cfg.faults[*row.fault] = row.value;
    if (row.type == 1) cfg.upgrade_port = upgrade_port;
    sims.push_back(e2e::start_device(cfg));
    ASSERT_TRUE(sims.back()) << i;
    if (row.type == 1 && upgrade_port == 0) upgrade_port = sims.back()->port(devsim::Service::Upgrade);
  }
  const std::size_t descriptors_with_devices = counts::descriptors();

  const fs::path list = dir_ / "site.csv", firmware = dir_ / "fw.bin", report = dir_ / "report.json";
  std::ofstream(firmware, std::ios::binary) << std::string(40000, 'S');
  {
    std::ofstream csv(list);
    csv << "url,user,password\n";
    for (const auto& sim : sims) csv << e2e::url_of(*sim) << "," << e2e::kUser << ",env:SITE_PW\n";
  }
  const std::map<std::string, std::string> env{
      {"SITE_PW", e2e::kPassword},
      {"IPMESTRAL_PORT", std::to_string(upgrade_port)},
      {"IPMESTRAL_IO_TIMEOUT_MS", "1000"},
      {"CANTLE_TIMEOUT_MS", "400"},
  };
  const auto began = Clock::now();
  proc::Child child({FWUPDATE_PATH, "batch", list.string(), "--file", firmware.string(), "--parallel",
                     std::to_string(kParallel), "--timeout", std::to_string(kJobTimeoutS), "--skip-if-version-at-least",
                     std::to_string(kNewVersion), "--confirm-version", std::to_string(kNewVersion), "--confirm-timeout",
                     std::to_string(kConfirmBoundS), "--report", report.string(), "--json"},
                    env);
  ASSERT_TRUE(child.started());
  // Each event is stamped as it arrives.
  std::vector<Event> events;
  std::size_t parsed = 0;
  child.read_until(
      [&](const std::string& out) {
        for (std::size_t nl = out.find('\n', parsed); nl != std::string::npos; nl = out.find('\n', parsed)) {
          events.push_back({nlohmann::json::parse(out.substr(parsed, nl - parsed)), Clock::now()});
          parsed = nl + 1;
        }
        return false;
      },
      240s);
  const proc::Result r = child.finish(10s);
  const auto took = Clock::now() - began;
  // Some devices never answer: their jobs time out, and the batch says so.
  EXPECT_EQ(r.status, 3) << r.err;

  const nlohmann::json j = nlohmann::json::parse(std::ifstream(report));
  ASSERT_EQ(j["devices"].size(), static_cast<std::size_t>(kDevices));
  std::map<int, Clock::time_point> started, ended;
  for (const Event& e : events) {
    if (!e.body.contains("device")) continue;
    const int device = e.body["device"];
    if (e.body["event"] == "starting") started[device] = e.at;
    if (e.body["event"] == "end") {
      EXPECT_EQ(ended.count(device), 0u) << "a second end for device " << device;
      ended[device] = e.at;
    }
  }
  std::map<std::string, int> tally;
  auto longest = Clock::duration::zero();
  for (int i = 0; i < kDevices; ++i) {
    const Row& row = *plan[static_cast<std::size_t>(i)];
    const nlohmann::json& d = j["devices"][static_cast<std::size_t>(i)];
    SCOPED_TRACE("device " + std::to_string(i) + " " + address_of(i) + ": " + row.label);
    EXPECT_EQ(d["result"], row.outcome.result) << d.dump();
    EXPECT_EQ(d["code"], row.outcome.code) << d.dump();
    ++tally[d["result"].get<std::string>()];
    ASSERT_EQ(ended.count(i), 1u) << "no end event";
    if (row.outcome.result == "skipped") {
      EXPECT_TRUE(sims[static_cast<std::size_t>(i)]->firmware().empty());
      continue;
    }
    ASSERT_EQ(started.count(i), 1u) << "no starting event";
    const auto job = ended[i] - started[i];
    longest = std::max(longest, job);
    // The start call's waits; then, once started, the job's own bound; then, after a success,
    // the confirmation's.
    auto bound = kStartAllowance;
    if (row.outcome.result != "start_failed") bound += std::chrono::seconds(kJobTimeoutS);
    if (row.outcome.result == "confirmed" || row.outcome.result == "unchanged")
      bound += std::chrono::seconds(kConfirmBoundS);
    EXPECT_LT(job, bound);
    // The events are stamped as the test reads them, and each job's lines reach the pipe in
    // their turn: a job's start may be read a little after it was posted.
    if (row.outcome.result == "timed_out") {
      EXPECT_GE(job, std::chrono::seconds(kJobTimeoutS) - 1s);
    }
  }
  EXPECT_EQ(j["summary"]["devices"], kDevices);
  EXPECT_EQ(j["interrupted"], false);

  // Nothing left behind: no half-written file beside the report, and every connection to the
  // devices is closed again once they are stopped.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "site.csv" || name == "fw.bin" || name == "report.json") << name;
  }
  // A device whose web server never answers holds each request it took until it stops: those
  // connections stay open on its side by its fault; every other one is closed.
  std::size_t held = 0;
  for (const auto& sim : sims)
    for (const devsim::JournalEntry& e : sim->journal(devsim::Service::Http)) held += e.note == "no answer (fault)";
  EXPECT_EQ(counts::descriptors_settle_to(descriptors_with_devices + held), descriptors_with_devices + held)
      << "connections left open";
  for (auto& sim : sims) sim->stop();
  sims.clear();
  EXPECT_EQ(counts::descriptors_settle_to(descriptors_before), descriptors_before);

  std::cout << "site load: " << kDevices << " devices, " << kParallel << " at once, in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; longest job "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms;";
  for (const auto& [result, n] : tally) std::cout << " " << n << " " << result;
  std::cout << "\n";
}

}  // namespace
