#include "platform/console.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#  include "platform/win32/console_control.h"
#else
#  include <signal.h>
#  include <unistd.h>
#endif

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using platform::InterruptWatch;

namespace {

// An interrupt as the user gives it: SIGINT to the process on POSIX; on Windows the console
// control handler called as the system calls it for Ctrl-C.
void interrupt() {
#ifdef _WIN32
  EXPECT_TRUE(platform::win32::console_control(CTRL_C_EVENT));
#else
  ::kill(::getpid(), SIGINT);
#endif
}

}  // namespace

TEST(InterruptWatch, FirstInterruptCallsBackOnceWithoutEnding) {
  std::promise<void> called;
  auto seen = called.get_future();
  InterruptWatch watch([&called] { called.set_value(); }, "left\n", 130);
  EXPECT_FALSE(watch.interrupted());
  interrupt();
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(watch.interrupted());
}

TEST(InterruptWatchDeathTest, SecondInterruptLeavesAtOnceWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> called;
        auto seen = called.get_future();
        InterruptWatch watch([&called] { called.set_value(); }, "interrupted again\n", 130);
        interrupt();
        if (seen.wait_for(30s) != std::future_status::ready) std::exit(1);
        interrupt();
        // The watch ends the process; reaching the bound is a failure.
        std::promise<void> never;
        never.get_future().wait_for(30s);
        std::exit(2);
      },
      ::testing::ExitedWithCode(130), "interrupted again");
}

#ifdef _WIN32
TEST(InterruptWatch, ConsoleEventsOtherThanInterruptsAndEventsWithoutAWatchAreLeftToOthers) {
  EXPECT_FALSE(platform::win32::console_control(CTRL_LOGOFF_EVENT));
  EXPECT_FALSE(platform::win32::console_control(CTRL_C_EVENT));  // no watch lives
  InterruptWatch watch(nullptr, "", 130);
  EXPECT_FALSE(platform::win32::console_control(CTRL_SHUTDOWN_EVENT));
  EXPECT_FALSE(watch.interrupted());
  EXPECT_TRUE(platform::win32::console_control(CTRL_BREAK_EVENT));
  EXPECT_TRUE(watch.interrupted());
}
#endif
