// The site core's behaviour, once, against simulated devices and a recording sink: one site run
// whose devices each end as their case calls for (updated on both roads, start failed, device
// failure, unreachable, wrong password, skipped, not started, a slow upload with signs of life),
// the confirmation outcomes (confirmed, unchanged, unknown), a stop in the middle of a site, and
// a sink that is stuck while the jobs go on. Every run takes the library's notifications by the
// callback and by the window route (a window of the test's own that hands each message to the
// core), and leaves no thread, descriptor or job behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <devsim/device_sim.h>
#include "platform/message_window.h"
#include "site/event_queue.h"
#include "site/runner.h"
#include "site/update_host.h"
#include "tests/common/leak_guard.h"
#include "tests/common/scoped_env.h"
#include "tests/common/sim_devices.h"
#include "tests/site/recording_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using site::JobOutcome;
using site_test::device_of;
using site_test::Recorded;
using Kind = JobOutcome::Kind;

constexpr unsigned int kNotifyMessage = 0x8420;
constexpr std::size_t kFirmwareBytes = 300000;

enum class Route { Callback, Window };

// The window of the window route: a ready window whose procedure runs on a thread of its own and
// hands each notification message to the core, noting the thread it ran on.
class NotifyWindow {
 public:
  NotifyWindow() : window_(&NotifyWindow::procedure, this) {}
  HMSGWND handle() { return window_.handle(); }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  int messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  static intptr_t procedure(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam) {
    auto* self = static_cast<NotifyWindow*>(user);
    if (message != kNotifyMessage) return 0;
    {
      std::lock_guard lock(self->mutex_);
      self->threads_.insert(std::this_thread::get_id());
      ++self->messages_;
    }
    return site::UpdateHost::window_message(wparam, lparam);
  }

  std::mutex mutex_;
  std::set<std::thread::id> threads_;
  int messages_ = 0;
  platform::ThreadWindow window_;  // last: its thread ends before the members it uses go
};

// One case of a site: a device (or an address where none answers) and how it must end.
struct Case {
  std::string label;
  int type = 2;
  std::function<void(devsim::DeviceSimConfig&)> adjust;  // the device's setup
  bool no_device = false;                                // nothing listens at its address
  std::string password_error;                            // its password could not be read
  Kind kind;
  int code;
  std::string reason;
};

class SiteRun : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::current_path() / ("site_run_" + std::to_string(std::random_device{}()) + "_" + name);
    fs::create_directories(dir_);
    firmware_ = (dir_ / "fw.bin").string();
    std::ofstream(firmware_, std::ios::binary) << std::string(kFirmwareBytes, 'F');
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A loopback address of this test and route.
  std::string address(int i) const {
    return "127.0." + std::to_string(GetParam() == Route::Window ? 47 : 46) + "." + std::to_string(i + 1);
  }

  // Starts one device per case (the type-1 devices on one upgrade port, which the upgrade
  // library is pointed at); nullptr for a case without a device.
  void start_devices(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].no_device) {
        sims_.push_back(nullptr);
        continue;
      }
      devsim::DeviceSimConfig cfg = e2e::device_config(cases[i].type, address(static_cast<int>(i)));
      cfg.limits.fault_pause_ms = 5;
      if (cases[i].adjust) cases[i].adjust(cfg);
      sims_.push_back(upgrade_port_.start(cfg));
      ASSERT_TRUE(sims_.back()) << cases[i].label;
    }
  }

  std::string url_of(std::size_t i) const {
    return sims_[i] ? e2e::url_of(*sims_[i]) : "http://" + address(static_cast<int>(i)) + ":9/";
  }

  std::vector<site::SiteDevice> site_of(const std::vector<Case>& cases) const {
    std::vector<site::SiteDevice> devices;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      site::SiteDevice d;
      d.line = static_cast<int>(i) + 2;
      d.url = url_of(i);
      d.user = e2e::kUser;
      d.password = e2e::kPassword;
      d.password_error = cases[i].password_error;
      if (!d.password_error.empty()) d.password.clear();
      devices.push_back(std::move(d));
    }
    return devices;
  }

  // Initialises the library with the route of the test.
  void init_library() {
    if (GetParam() == Route::Window) {
      window_ = std::make_unique<NotifyWindow>();
      ASSERT_EQ(
          site::UpdateHost::instance().init(site::NotifyRoute::to_window(window_->handle(), kNotifyMessage), 0, ""), 1);
    } else {
      ASSERT_EQ(site::UpdateHost::instance().init(site::NotifyRoute::callback(), 0, ""), 1);
    }
  }

  // Stops the devices, cleans up the library, and checks that nothing is left.
  void finish() {
    EXPECT_EQ(site::UpdateHost::instance().live_jobs(), 0) << "jobs not released";
    for (auto& sim : sims_)
      if (sim) sim->stop();
    sims_.clear();
    site::UpdateHost::instance().cleanup();
    if (window_) {
      EXPECT_GT(window_->messages(), 0);
      // Every notification came as a message sent to the window, handled on its own thread.
      const std::set<std::thread::id> threads = window_->threads();
      EXPECT_EQ(threads.size(), 1u);
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
    window_.reset();
    guard_.expect_back();
  }

  // Each device's events, in order; the run's own events under -1.
  static std::map<int, std::vector<site::Event>> by_device(const std::vector<Recorded>& events) {
    std::map<int, std::vector<site::Event>> out;
    for (const Recorded& r : events) out[device_of(r.event)].push_back(r.event);
    return out;
  }

  counts::LeakGuard guard_;  // before anything of the test starts
  fs::path dir_;
  std::string firmware_;
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims_;
  std::unique_ptr<NotifyWindow> window_;
  e2e::SiteUpgradePort upgrade_port_;
  const ScopedEnv cgi_timeout_{"CANTLE_TIMEOUT_MS", std::string("1000")};
};

std::vector<std::string> type2_success() {
  std::vector<std::string> texts{"action=upload&status=recv&data=" + std::to_string(kFirmwareBytes) +
                                 "&comment=firmware received"};
  for (int p : {25, 50, 75, 100})
    texts.push_back("action=progress&status=do&data=" + std::to_string(p) + "&ui_prog=" + std::to_string(p));
  texts.push_back("action=firm&status=ok&data=1&comment=update success");
  return texts;
}

// Checks what every run has in common: one end per device, last among its events, with the
// outcome in the rows as well; one RunEnded, last of all; every event on the queue's one thread.
void expect_run_shape(const std::vector<Recorded>& events, const std::vector<site::SummaryRow>& rows,
                      const std::vector<Case>& cases) {
  ASSERT_FALSE(events.empty());
  const std::thread::id queue_thread = events.front().thread;
  EXPECT_NE(queue_thread, std::this_thread::get_id());
  for (const Recorded& r : events) EXPECT_EQ(r.thread, queue_thread) << "an event off the queue's thread";
  const auto* ended = std::get_if<site::RunEnded>(&events.back().event);
  ASSERT_NE(ended, nullptr) << "the run's end comes last";
  ASSERT_EQ(ended->rows.size(), cases.size());
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(rows[i].line, static_cast<int>(i) + 2);
    EXPECT_EQ(ended->rows[i].outcome.kind, rows[i].outcome.kind);
    EXPECT_EQ(ended->rows[i].outcome.reason, rows[i].outcome.reason);
  }
}

// One site, each device with its own case. The firmware is large enough that a device that stops
// reading for a while holds the upload up long enough for signs of life.
TEST_P(SiteRun, EachDeviceEndsAsItsCaseCallsFor) {
  const std::vector<Case> cases = {
      {"updated, type 2", 2, nullptr, false, "", Kind::Updated, 1, "update success"},
      {"updated, type 1", 1, nullptr, false, "", Kind::Updated, 1, "update success"},
      {"start failed: no update switch", 2,
       [](auto& c) { c.faults[devsim::fault::kHttpOmit] = "Server.Update.enable"; }, false, "", Kind::StartFailed, -103,
       "Setup information of update is not correct[errcode:-103]"},
      {"device failure, type 2", 2, [](auto& c) { c.faults[devsim::fault::kUpdateResult] = "-12"; }, false, "",
       Kind::Failed, -12, "update failed"},
      {"device failure, type 1", 1, [](auto& c) { c.faults[devsim::fault::kUpgradeResult] = "-33"; }, false, "",
       Kind::Failed, -33, "This is unknown file format[errcode:-33]"},
      {"unreachable", 2, nullptr, true, "", Kind::StartFailed, -41,
       "Failed to get the server type information(Failed to access to server)[errcode:-41]"},
      {"wrong password", 2,
       [](auto& c) {
         c.accounts = {{e2e::kUser, "another password"}};
       },
       false, "", Kind::StartFailed, -46,
       "Failed to get the server type information(Invalid ID or password)[errcode:-46]"},
      {"skipped: current", 1, [](auto& c) { c.firmware_version = 630; }, false, "", Kind::Skipped, 630,
       "current (firmware version 630, at least 630)"},
      {"not started: no password", 2, nullptr, false, "the environment variable X is not set", Kind::NotStarted, 0,
       "the environment variable X is not set"},
      {"slow upload", 2, [](auto& c) { c.faults[devsim::fault::kUpdateReadPause] = "1500"; }, false, "", Kind::Updated,
       1, "update success"},
  };
  start_devices(cases);
  init_library();
  site_test::RecordingSink sink;
  {
    site::Events events(sink);
    site::Runner runner(events);
    site::RunOptions options;
    options.firmware = firmware_;
    options.parallel = 4;
    options.job_timeout = 30s;
    options.skip_at_least = 630;
    options.alive_every = 100ms;
    runner.start(site_of(cases), options);
    runner.wait();
    const auto events_seen = sink.events();
    const auto rows = runner.rows();
    expect_run_shape(events_seen, rows, cases);
    EXPECT_FALSE(std::get<site::RunEnded>(events_seen.back().event).stopped);
    const auto per_device = by_device(events_seen);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.label);
      EXPECT_EQ(rows[i].outcome.kind, c.kind) << site::kind_name(rows[i].outcome.kind) << " " << rows[i].outcome.reason;
      EXPECT_EQ(rows[i].outcome.code, c.code);
      EXPECT_EQ(rows[i].outcome.reason, c.reason);
      const std::vector<site::Event>& ev = per_device.at(static_cast<int>(i));
      const auto* end = std::get_if<site::JobEnded>(&ev.back());
      ASSERT_NE(end, nullptr) << "the device's end comes last";
      EXPECT_EQ(
          std::count_if(ev.begin(), ev.end(), [](const auto& e) { return std::holds_alternative<site::JobEnded>(e); }),
          1);
      EXPECT_EQ(end->outcome.kind, c.kind);
      EXPECT_EQ(end->url, url_of(i));
      std::vector<std::string> replies;
      int started = 0, waiting = 0;
      for (const site::Event& e : ev) {
        if (const auto* r = std::get_if<site::DeviceReply>(&e)) replies.push_back(r->text);
        if (const auto* s = std::get_if<site::JobStarted>(&e)) {
          ++started;
          EXPECT_EQ(s->device_type, c.type);
          EXPECT_EQ(s->ip, address(static_cast<int>(i)));
          if (c.type == 2) {
            EXPECT_EQ(s->port, sims_[i]->port(devsim::Service::Update));
          }
        }
        if (const auto* w = std::get_if<site::JobWaiting>(&e)) {
          EXPECT_EQ(w->firmware_bytes, kFirmwareBytes);
          EXPECT_TRUE(replies.empty()) << "signs of life after the device has spoken";
          ++waiting;
        }
      }
      if (c.kind == Kind::Skipped || c.kind == Kind::NotStarted) {
        // Never started: no job event but the end, which names the device only when it was asked.
        EXPECT_EQ(ev.size(), 1u);
        EXPECT_EQ(end->named, c.kind == Kind::Skipped);
        if (sims_[i]) {
          EXPECT_TRUE(sims_[i]->firmware().empty());
        }
        continue;
      }
      const auto* starting = std::get_if<site::JobStarting>(&ev.front());
      ASSERT_NE(starting, nullptr) << "the device's first event";
      EXPECT_EQ(starting->firmware_bytes, kFirmwareBytes);
      EXPECT_TRUE(end->named);
      if (c.kind == Kind::StartFailed) {
        EXPECT_TRUE(replies.empty());
        if (sims_[i]) {
          EXPECT_TRUE(sims_[i]->firmware().empty());
        }
        continue;
      }
      EXPECT_EQ(started, 1);
      EXPECT_EQ(rows[i].address, address(static_cast<int>(i)) + ":" +
                                     std::to_string(c.type == 1 ? 4004 : sims_[i]->port(devsim::Service::Update)));
      if (c.type == 2 && c.kind == Kind::Updated) {
        EXPECT_EQ(replies, type2_success());
      }
      if (c.type == 1) {
        ASSERT_FALSE(replies.empty());
        for (std::size_t k = 0; k + 1 < replies.size(); ++k)
          EXPECT_EQ(replies[k].rfind("action=progress&status=do&data=", 0), 0u) << replies[k];
      }
      if (c.kind == Kind::Failed && c.type == 2) {
        EXPECT_EQ(replies.back(), "action=firm&status=fail&data=-12&comment=update failed");
      }
      // A device that holds the upload up for 1.5 s: its job tells it is alive meanwhile.
      if (c.label == "slow upload") {
        EXPECT_GE(waiting, 3);
      }
    }
    // The device that took the update stored the file; every progress report carries its
    // percentage.
    EXPECT_EQ(sims_[0]->firmware().size(), 1u);
    for (const auto& p : sink.all<site::DeviceReply>())
      if (p.progress) {
        EXPECT_EQ(p.percent, std::stoi(p.text.substr(p.text.find("data=") + 5)));
      }
  }
  finish();
}

// After a reported success the device must report the version asked for: it does (confirmed),
// restarts into its old one (unchanged), or goes on answering its old one without a restart
// until the bound (unknown).
TEST_P(SiteRun, ConfirmationOutcomes) {
  const auto reboots = [](int after_ms, int down_ms, bool keeps_old) {
    return [=](devsim::DeviceSimConfig& c) {
      c.firmware_version_after_update = 630;
      c.reboot_after_update_ms = after_ms;
      c.reboot_delay_ms = down_ms;
      if (keeps_old) c.faults[devsim::fault::kFlashKeepsOldVersion] = "";
    };
  };
  const std::vector<Case> cases = {
      {"confirmed, type 2", 2, reboots(0, 300, false), false, "", Kind::Confirmed, 630, "firmware version 630"},
      {"confirmed, type 1", 1, reboots(0, 300, false), false, "", Kind::Confirmed, 630, "firmware version 630"},
      {"confirmed after a while", 2, reboots(600, 600, false), false, "", Kind::Confirmed, 630, "firmware version 630"},
      {"unchanged", 2, reboots(0, 800, true), false, "", Kind::Unchanged, 620,
       "the device came back with firmware version 620, not 630"},
      {"unknown: no restart", 1, reboots(600000, 300, false), false, "", Kind::Unknown, 0,
       "the device reported no firmware version 630 within 3 s (it still reports 620 and has not restarted)"},
  };
  start_devices(cases);
  init_library();
  site_test::RecordingSink sink;
  {
    site::Events events(sink);
    site::Runner runner(events);
    site::RunOptions options;
    options.firmware = firmware_;
    options.parallel = static_cast<int>(cases.size());
    options.job_timeout = 30s;
    site::ConfirmPlan plan;
    plan.expected = 630;
    plan.bound = 3s;
    plan.every = 150ms;  // polls more than twice as often as the shortest restart lasts
    options.confirm = plan;
    runner.start(site_of(cases), options);
    runner.wait();
    const auto events_seen = sink.events();
    const auto rows = runner.rows();
    expect_run_shape(events_seen, rows, cases);
    const auto per_device = by_device(events_seen);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].label);
      EXPECT_EQ(rows[i].outcome.kind, cases[i].kind) << rows[i].outcome.reason;
      EXPECT_EQ(rows[i].outcome.code, cases[i].code);
      EXPECT_EQ(rows[i].outcome.reason, cases[i].reason);
      // The device's word comes first, then what it answers while the version is awaited.
      bool result_seen = false, confirming_seen = false, old_version_seen = false;
      for (const site::Event& e : per_device.at(static_cast<int>(i))) {
        if (const auto* r = std::get_if<site::DeviceReply>(&e))
          result_seen = result_seen || r->text == "action=firm&status=ok&data=1&comment=update success";
        if (const auto* c = std::get_if<site::Confirming>(&e)) {
          EXPECT_TRUE(result_seen);
          EXPECT_EQ(c->expected, 630);
          confirming_seen = true;
          old_version_seen = old_version_seen || (!c->status.away && c->status.seen == 620);
        }
      }
      EXPECT_TRUE(confirming_seen);
      if (cases[i].label == "confirmed after a while" || cases[i].kind == Kind::Unknown) {
        EXPECT_TRUE(old_version_seen) << "the device was met answering its old version";
      }
    }
  }
  finish();
}

// A stop in the middle of a site: the running job goes on to its end, no other starts, and the
// devices never reached are never asked anything.
TEST_P(SiteRun, StopInTheMiddleOfASite) {
  const std::vector<Case> cases = {
      // Replies in small pieces with pauses: the job runs on for a while after the upload.
      {"running when stopped", 2,
       [](auto& c) {
         c.faults[devsim::fault::kUpdateManyPieces] = "";
         c.limits.fault_pause_ms = 50;  // 2056-byte replies in 256-byte pieces: seconds of replies
       },
       false, "", Kind::Updated, 1, "update success"},
      {"never reached", 2, nullptr, false, "", Kind::NotStarted, 0, "stopped before its turn"},
      {"never reached either", 1, nullptr, false, "", Kind::NotStarted, 0, "stopped before its turn"},
  };
  start_devices(cases);
  init_library();
  site_test::RecordingSink sink;
  {
    site::Events events(sink);
    site::Runner runner(events);
    site::RunOptions options;
    options.firmware = firmware_;
    options.parallel = 1;
    options.job_timeout = 30s;
    runner.start(site_of(cases), options);
    ASSERT_TRUE(sink.wait_for(
        [](const auto& seen) {
          return std::any_of(seen.begin(), seen.end(),
                             [](const Recorded& r) { return std::holds_alternative<site::JobStarted>(r.event); });
        },
        30s));
    runner.stop();
    runner.wait();
    const auto events_seen = sink.events();
    const auto rows = runner.rows();
    expect_run_shape(events_seen, rows, cases);
    EXPECT_TRUE(std::get<site::RunEnded>(events_seen.back().event).stopped);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].label);
      EXPECT_EQ(rows[i].outcome.kind, cases[i].kind) << rows[i].outcome.reason;
      EXPECT_EQ(rows[i].outcome.reason, cases[i].reason);
    }
    EXPECT_EQ(sims_[0]->firmware().size(), 1u);
    for (std::size_t i : {1u, 2u}) {
      EXPECT_TRUE(sims_[i]->journal().empty()) << cases[i].label;
      EXPECT_EQ(by_device(events_seen).count(static_cast<int>(i)), 0u) << "no event for a device never reached";
    }
  }
  finish();
}

// A sink that does not keep up holds up no job: the run ends and releases every job while the
// sink is still stuck in its first event, and the sink then gets every event in order.
class StuckSink : public site::Sink {
 public:
  void on_event(const site::Event& event) override {
    std::unique_lock lock(mutex_);
    events_.push_back(event);
    released_cv_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::vector<site::Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  std::vector<site::Event> events_;
  bool released_ = false;
};

TEST_P(SiteRun, AStuckSinkHoldsUpNoJob) {
  const std::vector<Case> cases = {
      {"type 2", 2, nullptr, false, "", Kind::Updated, 1, "update success"},
      {"type 1", 1, nullptr, false, "", Kind::Updated, 1, "update success"},
  };
  start_devices(cases);
  init_library();
  StuckSink sink;
  {
    site::Events events(sink);
    site::Runner runner(events);
    site::RunOptions options;
    options.firmware = firmware_;
    options.parallel = 2;
    options.job_timeout = 30s;
    runner.start(site_of(cases), options);
    const bool ended = runner.wait_until_ended(60s);
    EXPECT_TRUE(ended) << "the jobs waited for the sink";
    EXPECT_EQ(sink.events().size(), 1u) << "the sink is still in its first event";
    EXPECT_EQ(site::UpdateHost::instance().live_jobs(), 0);
    sink.release();
    runner.wait();
    const auto got = sink.events();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::holds_alternative<site::RunEnded>(got.back()));
    for (const auto& row : runner.rows()) EXPECT_EQ(row.outcome.kind, Kind::Updated) << row.outcome.reason;
  }
  finish();
}

INSTANTIATE_TEST_SUITE_P(, SiteRun, ::testing::Values(Route::Callback, Route::Window),
                         [](const auto& info) { return info.param == Route::Window ? "WindowRoute" : "Callback"; });

}  // namespace
