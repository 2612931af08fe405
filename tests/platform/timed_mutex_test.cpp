#include "timed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::LockResult;
using platform::TimedMutex;

TEST(TimedMutex, ObtainedThenReleased) {
  TimedMutex m;
  ASSERT_EQ(m.lock(100ms), LockResult::Obtained);
  m.unlock();
  ASSERT_EQ(m.lock(0ms), LockResult::Obtained);
  m.unlock();
}

TEST(TimedMutex, HolderMayLockAgain) {
  TimedMutex m;
  ASSERT_EQ(m.lock(100ms), LockResult::Obtained);
  ASSERT_EQ(m.lock(0ms), LockResult::Obtained);
  m.unlock();
  m.unlock();
  // Fully released: another thread gets it at once.
  auto other = std::async(std::launch::async, [&] {
    auto r = m.lock(0ms);
    if (r == LockResult::Obtained) m.unlock();
    return r;
  });
  EXPECT_EQ(other.get(), LockResult::Obtained);
}

TEST(TimedMutex, SecondThreadTimesOutWhileHeld) {
  TimedMutex m;
  ASSERT_EQ(m.lock(100ms), LockResult::Obtained);
  auto other = std::async(std::launch::async, [&] { return m.lock(50ms); });
  EXPECT_EQ(other.get(), LockResult::TimedOut);
  m.unlock();
}

TEST(TimedMutex, HolderThatEndsLeavesItAbandonedThenItWorksNormally) {
  TimedMutex m;
  std::thread([&] { ASSERT_EQ(m.lock(100ms), LockResult::Obtained); }).join();  // ends holding it
  ASSERT_EQ(m.lock(1000ms), LockResult::Abandoned);
  m.unlock();
  ASSERT_EQ(m.lock(1000ms), LockResult::Obtained);
  m.unlock();
  auto other = std::async(std::launch::async, [&] {
    auto r = m.lock(1000ms);
    if (r == LockResult::Obtained) m.unlock();
    return r;
  });
  EXPECT_EQ(other.get(), LockResult::Obtained);
}

TEST(TimedMutex, GuardReleasesOnlyWhatItHolds) {
  TimedMutex m;
  {
    platform::TimedLockGuard g(m, 10ms);
    EXPECT_TRUE(g.holds());
    auto other = std::async(std::launch::async, [&] {
      platform::TimedLockGuard g2(m, 20ms);
      return g2.result();
    });
    EXPECT_EQ(other.get(), LockResult::TimedOut);
  }
  auto after = std::async(std::launch::async, [&] { return platform::TimedLockGuard(m, 10ms).result(); });
  EXPECT_EQ(after.get(), LockResult::Obtained);
}
