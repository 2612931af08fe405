#include "platform/console.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#  include "platform/win32/console_control.h"
#  include "tests/common/console_keys.h"
#else
#  include <signal.h>
#  include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <string>
#include <vector>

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

#ifdef _WIN32
// The question is shown on the console and the answer is read without being shown.
TEST(Console, AQuestionIsAnsweredWithoutEcho) {
  if (!test_console::make_console()) GTEST_SKIP() << "no console that takes input can be made here";
  HANDLE in = test_console::open(L"CONIN$");
  HANDLE out = test_console::open(L"CONOUT$");
  DWORD before = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &before));
  test_console::type_keys(in, L"s3cret-Word\r");
  std::string answer;
  EXPECT_EQ(platform::ask_without_echo("Question for the test: ", answer, 99), platform::SecretAnswer::Answered);
  EXPECT_EQ(answer, "s3cret-Word");
  const std::string screen = test_console::screen_text(out);
  EXPECT_NE(screen.find("Question for the test: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &after));
  EXPECT_EQ(after, before);  // echo is back on

  test_console::type_keys(in, L"0123456789\r");
  EXPECT_EQ(platform::ask_without_echo("", answer, 4), platform::SecretAnswer::Answered);
  EXPECT_EQ(answer, "0123");
  ::CloseHandle(in);
  ::CloseHandle(out);
}
#endif
