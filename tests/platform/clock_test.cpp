#include "platform/clock.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

#include <ctime>
#include <future>

TEST(Clock, LocalTimeAgreesWithTheCLibrary) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const platform::LocalTime now = platform::local_time_now();
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;  // a second boundary fell between the readings
    std::tm expected{};
#ifdef _WIN32
    localtime_s(&expected, &before);
#else
    localtime_r(&before, &expected);
#endif
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hour, expected.tm_hour);
    EXPECT_EQ(now.minute, expected.tm_min);
    EXPECT_EQ(now.second, expected.tm_sec);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
    return;
  }
  FAIL() << "clock readings kept straddling a second";
}

TEST(Clock, ThreadIdIsTheKernelsAndDiffersPerThread) {
  const auto mine = platform::current_thread_id();
#ifdef _WIN32
  EXPECT_EQ(mine, static_cast<std::uint32_t>(::GetCurrentThreadId()));
#else
  EXPECT_EQ(mine, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
#endif
  auto other = std::async(std::launch::async, [] { return platform::current_thread_id(); }).get();
  EXPECT_NE(mine, other);
}
