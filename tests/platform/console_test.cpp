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
namespace {

// Types `text` into the console's input as key presses.
void type_keys(HANDLE input, const std::wstring& text) {
  std::vector<INPUT_RECORD> keys;
  for (wchar_t c : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = c;
      keys.push_back(r);
    }
  }
  DWORD written = 0;
  ASSERT_TRUE(::WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written));
  ASSERT_EQ(written, keys.size());
}

// What the console's screen shows, line after line.
std::string screen_text(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output, &info)) return {};
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
  std::wstring text(cells, L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(output, text.data(), cells, COORD{0, 0}, &read);
  text.resize(read);
  return std::string(text.begin(), text.end());  // the test's texts are ASCII
}

}  // namespace

// The question is shown on the console and the answer is read without being shown.
TEST(Console, AQuestionIsAnsweredWithoutEcho) {
  auto open_input = [] {
    return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  };
  HANDLE in = open_input();
  if (in == INVALID_HANDLE_VALUE) {
    ::FreeConsole();  // a console without input (wine gives one to a program started from a pipe)
    if (!::AllocConsole()) GTEST_SKIP() << "no console, and none can be made here (" << ::GetLastError() << ")";
    in = open_input();
  }
  HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD before = 0;
  // Wine makes a console with input only where it has a display to show it on.
  if (!::GetConsoleMode(in, &before)) GTEST_SKIP() << "the console here takes no input";
  type_keys(in, L"s3cret-Word\r");
  std::string answer;
  EXPECT_EQ(platform::ask_without_echo("Question for the test: ", answer, 99), platform::SecretAnswer::Answered);
  EXPECT_EQ(answer, "s3cret-Word");
  const std::string screen = screen_text(out);
  EXPECT_NE(screen.find("Question for the test: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &after));
  EXPECT_EQ(after, before);  // echo is back on

  type_keys(in, L"0123456789\r");
  EXPECT_EQ(platform::ask_without_echo("", answer, 4), platform::SecretAnswer::Answered);
  EXPECT_EQ(answer, "0123");
  ::CloseHandle(in);
  ::CloseHandle(out);
}
#endif
