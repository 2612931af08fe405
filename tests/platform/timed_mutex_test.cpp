#include "platform/timed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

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

// Threads that keep taking the mutex from each other: every lock is obtained within its bound
// (no wake-up is lost between a release and a waiter going to sleep) and no two hold it at once.
TEST(TimedMutex, ContendedLocksAreAllObtainedOneHolderAtATime) {
  TimedMutex m;
  constexpr int kThreads = 4, kRounds = 20000;
  int counter = 0;  // guarded by m only: the thread sanitizer checks the exclusion
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::TimedLockGuard g(m, 5000ms);
        if (g.result() != LockResult::Obtained) {
          ++refused;
          continue;
        }
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}
