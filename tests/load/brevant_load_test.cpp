// libbrevant.so under load: 64 jobs at once, started from four host threads, against simulated
// devices on distinct loopback addresses, half of them type-2 devices (upload client road), half
// type-1 devices (upgrade library road), notified through the host's callback or its window.
// Every notification is counted per job; after clean-up the process has the threads and
// descriptors it had before the library was initialised.
#include <algorithm>
#include <thread>

#include "platform/message_window.h"
#include "tests/common/e2e_support.h"
#include "tests/common/process_counts.h"

namespace {

using namespace e2e;
using devsim::DeviceSimConfig;
using devsim::Service;

constexpr unsigned int kLoadMessage = 0x8400;

// The host's notification target: its callback, or its window (a ready window whose procedure
// runs on a thread of its own; every notification is a synchronous send to it).
enum class Target { Callback, Window };

intptr_t window_procedure(void*, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  EXPECT_EQ(message, kLoadMessage);
  Host::callback(reinterpret_cast<UpdateJob*>(lparam), *reinterpret_cast<UpdateNotify**>(wparam));
  return 0;
}

class BrevantLoad : public Fixture, public ::testing::WithParamInterface<Target> {};

TEST_P(BrevantLoad, SixtyFourJobsAtOnceEachEndOnceWithEveryNotification) {
  constexpr int kJobs = 64;
  constexpr int kType2 = 32;  // the rest are type-1 devices
  constexpr int kStarters = 4;
  IPU1_UpdateCleanup();  // count what the library adds from its initialisation on
  counts::settle_runtime();
  const counts::Snapshot before;
  ASSERT_EQ(IPU1_UpdateInit(), 1);
  {
    std::unique_ptr<platform::ThreadWindow> window;
    if (GetParam() == Target::Window) {
      window = std::make_unique<platform::ThreadWindow>(&window_procedure, nullptr);
      IPU1_RegistNotifyMessage(window->handle(), kLoadMessage);
    } else {
      IPU1_RegistUpdateCallback(&Host::callback);
    }
    const std::string subnet = GetParam() == Target::Window ? "127.0.16." : "127.0.14.";
    const auto sims = start_mixed_devices(
        kJobs, kType2, [&](int i) { return subnet + std::to_string(1 + i); },
        [](DeviceSimConfig& cfg) { cfg.limits.io_timeout_ms = 20000; });
    ASSERT_EQ(sims.size(), static_cast<std::size_t>(kJobs));
    // The host starts the jobs from several threads of its own at once.
    std::vector<UpdateJob*> jobs(kJobs, nullptr);
    std::vector<int32_t> results(kJobs, 0);
    std::vector<std::thread> starters;
    for (int t = 0; t < kStarters; ++t) {
      starters.emplace_back([&, t] {
        for (int i = t; i < kJobs; i += kStarters)
          results[i] =
              IPU1_StartUpdateFile(&jobs[i], url_of(*sims[i]).c_str(), kUser, kPassword, firmware_.c_str(), 1, 0, i, 0);
      });
    }
    for (auto& t : starters) t.join();
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(results[i], 1) << i;
    for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(Host::get().wait_end(jobs[i], 60s)) << i;
    for (const Seen& s : Host::get().all()) {
      ASSERT_NE(s.job, nullptr) << "a notification without its job: " << s.text;
      if (s.has_record) {
        EXPECT_EQ(s.ip, s.job->ip) << "each notification names its own job";
      }
    }
    std::size_t total = 0;
    for (int i = 0; i < kJobs; ++i) {
      const auto seen = Host::get().of(jobs[i]);
      total += seen.size();
      ASSERT_GE(seen.size(), 3u) << i;
      // Exactly one end, and it comes last; the result just before it.
      EXPECT_FALSE(seen.back().has_record) << i;
      EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return !s.has_record; }), 1) << i;
      EXPECT_EQ(seen[seen.size() - 2].text, "action=firm&status=ok&data=1&comment=update success") << i;
      if (i < kType2) {
        // The device's six replies, each once and in order.
        ASSERT_EQ(seen.size(), 7u) << i;
        EXPECT_EQ(seen[0].text, "action=upload&status=recv&data=" + std::to_string(firmware_bytes_.size()) +
                                    "&comment=firmware received");
        for (int p = 1; p <= 4; ++p) EXPECT_EQ(seen[p].value1, 25 * p) << i;
      } else {
        // Progress only rises and reaches 100 before the result.
        for (std::size_t k = 1; k + 2 < seen.size(); ++k) EXPECT_GE(seen[k].value1, seen[k - 1].value1) << i;
        EXPECT_EQ(seen[seen.size() - 3].value1, 100) << i;
      }
      const auto stored = sims[i]->firmware();
      ASSERT_EQ(stored.size(), 1u) << i;
      EXPECT_EQ(stored[0].bytes, firmware_bytes_) << i;
    }
    EXPECT_EQ(Host::get().all().size(), total) << "nothing went out twice or to no job";
    for (int i = 0; i < kJobs; ++i) IPU1_CleanupUpdateFile(jobs[i]);
    EXPECT_EQ(Host::get().all().size(), total) << "nothing after the clean-up";
    for (auto& sim : sims) sim->stop();
    IPU1_UpdateCleanup();
  }
  EXPECT_EQ(counts::threads_settle_to(before.threads), before.threads) << counts::thread_names();
  EXPECT_EQ(counts::descriptors(), before.descriptors);
}

INSTANTIATE_TEST_SUITE_P(, BrevantLoad, ::testing::Values(Target::Callback, Target::Window),
                         [](const auto& info) { return info.param == Target::Window ? "Window" : "Callback"; });

}  // namespace
