#include "platform/clock.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <future>
#include <string>

std::string Text(int year, int month, int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

// time() may read a coarser clock than the one under test (glibc's returns the second of the
// last timer tick, a few milliseconds behind), so a reading taken between two calls of time() in
// the same second can already be in the next one. The reading must be the local time of one of
// the seconds from the one before the first call to the one after the last.
TEST(Clock, LocalTimeAgreesWithTheCLibrary) {
  const std::time_t before = std::time(nullptr);
  const platform::LocalTime now = platform::local_time_now();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  const std::string got = Text(now.year, now.month, now.day, now.hour, now.minute, now.second);
  std::string seconds;
  for (std::time_t t = before - 1; t <= after + 1; ++t) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    const std::string expected =
        Text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (got == expected) return;
    seconds += " " + expected;
  }
  FAIL() << "local_time_now() gave " << got << ", the C library's local time around it:" << seconds;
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
