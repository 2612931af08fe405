// The host releases a job from inside its own end-of-job notification, on both roads and by
// every route: its callback (on the notifying thread), the platform's ready window (its own
// thread, while the notifying thread waits in the send) and a host window that hands each
// message over to another thread. The release returns at once, nothing is notified after it,
// the device has the firmware, and no thread or descriptor of the job is left.
#include <optional>

#include "platform/message_window.h"
#include "tests/common/e2e_support.h"
#ifndef _WIN32
#  include "tests/common/handover_window.h"
#endif
#include "tests/common/leak_guard.h"

namespace {

using namespace e2e;

constexpr unsigned kMessage = 0x8123;

// What the host saw, and its release of the job from inside the end-of-job notification.
struct ReleasingHost {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Seen> seen;
  bool released = false;

  void notified(UpdateJob* job, const UpdateNotify* notify) {
    {
      std::lock_guard g(lock);
      seen.push_back(notify ? Seen{job, true, std::string(notify->text, strnlen(notify->text, sizeof notify->text)),
                                   notify->ip, notify->port, notify->value1, notify->value2}
                            : Seen{job, false, {}, {}, 0, 0, 0});
    }
    if (notify != nullptr) return;
    IPU1_CleanupUpdateFile(job);
    std::lock_guard g(lock);
    released = true;
    changed.notify_all();
  }
  bool wait_released(std::chrono::milliseconds bound) {
    std::unique_lock g(lock);
    return changed.wait_for(g, bound, [&] { return released; });
  }
  std::vector<Seen> copy() {
    std::lock_guard g(lock);
    return seen;
  }
};
ReleasingHost g_host;

int32_t HostCallback(UpdateJob* job, UpdateNotify* notify) {
  g_host.notified(job, notify);
  return 0;
}

intptr_t HostProcedure(void*, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  EXPECT_EQ(message, kMessage);
#ifdef _WIN32
  // A real window: every notification is sent from the library's thread, none posted.
  EXPECT_TRUE(::InSendMessage());
#endif
  g_host.notified(reinterpret_cast<UpdateJob*>(lparam), *reinterpret_cast<UpdateNotify**>(wparam));
  return 0;
}

enum class Route { Callback, ReadyWindow, HandoverWindow };
struct ReleaseCase {
  std::string label;
  int device_type;
  Route route;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.label; }

class ReleaseInsideEndOfJob : public Fixture, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseInsideEndOfJob, ReturnsAtOnceAndNothingFollows) {
  const ReleaseCase& c = GetParam();
#ifdef _WIN32
  if (c.route == Route::HandoverWindow)
    GTEST_SKIP() << "a host record that hands messages over is the POSIX form of a window; on Windows every "
                    "window runs its procedure on its own thread, as the ready window does";
#endif
  {
    std::lock_guard g(g_host.lock);
    g_host.seen.clear();
    g_host.released = false;
  }
  // The device and the windows start their threads after this count and end them before the
  // check, which leaves the job's own.
  counts::LeakGuard guard;
  auto sim = start_device(device_config(c.device_type));
  ASSERT_TRUE(sim);
  if (c.device_type == 1) use_upgrade_port(*sim);
  std::optional<platform::ThreadWindow> ready;
  if (c.route == Route::Callback) IPU1_RegistUpdateCallback(&HostCallback);
  if (c.route == Route::ReadyWindow)
    IPU1_RegistNotifyMessage(ready.emplace(&HostProcedure, nullptr).handle(), kMessage);
#ifndef _WIN32
  std::optional<testcommon::HandoverWindow> handover;
  if (c.route == Route::HandoverWindow)
    IPU1_RegistNotifyMessage(handover.emplace(&HostProcedure, nullptr).handle(), kMessage);
#endif

  UpdateJob* job = nullptr;
  ASSERT_EQ(IPU1_StartUpdateFile(&job, url_of(*sim).c_str(), kUser, kPassword, firmware_.string().c_str(), 1, 0, 0, 0),
            1);
  // Far less than any wait for a worker: the release does not wait for the notification it is in.
  ASSERT_TRUE(g_host.wait_released(10s)) << "the release inside the end-of-job notification returned";
  const auto stored = sim->firmware();
  IPU1_RegistUpdateCallback(nullptr);
  ready.reset();
#ifndef _WIN32
  handover.reset();
#endif
  sim->stop();
  guard.expect_back();  // the job's workers and sockets are gone: nothing can be notified any more

  const std::vector<Seen> seen = g_host.copy();
  ASSERT_GE(seen.size(), 3u);
  for (const Seen& s : seen) EXPECT_EQ(s.job, job);
  EXPECT_FALSE(seen.back().has_record);
  EXPECT_EQ(seen[seen.size() - 2].text, "action=firm&status=ok&data=1&comment=update success");
  if (c.device_type == 2) {
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].text, "action=upload&status=recv&data=40000&comment=firmware received");
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, firmware_bytes_);
}

const ReleaseCase kCases[] = {
    {"type2_callback", 2, Route::Callback},
    {"type2_ready_window", 2, Route::ReadyWindow},
    {"type2_handover_window", 2, Route::HandoverWindow},
    {"type1_callback", 1, Route::Callback},
    {"type1_ready_window", 1, Route::ReadyWindow},
    {"type1_handover_window", 1, Route::HandoverWindow},
};
INSTANTIATE_TEST_SUITE_P(Roads, ReleaseInsideEndOfJob, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.label; });

}  // namespace
