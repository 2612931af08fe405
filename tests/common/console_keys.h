// Windows tests that need a console: key presses written into its input, and the text its
// screen shows.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_console {

// The console's input (CONIN$) or screen (CONOUT$); INVALID_HANDLE_VALUE without a console.
inline HANDLE open(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// Gives the test process a console of its own, once, which the programs it starts share; true
// when the console takes input. Wine gives a program started from a pipe a console without
// input, and makes one with input only where it has a display. The console's helper process must
// not inherit the test's standard handles: holding CTest's output pipe, it would keep CTest
// waiting for the test's end.
inline bool make_console() {
  static const bool made = [] {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE h = ::GetStdHandle(which);
      if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    ::FreeConsole();
    if (!::AllocConsole()) return false;
    const HANDLE in = open(L"CONIN$");
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    const bool takes_input = ::GetConsoleMode(in, &mode) != 0;
    ::CloseHandle(in);
    return takes_input;
  }();
  return made;
}

// Types `text` into the console's input as key presses.
inline void type_keys(HANDLE input, const std::wstring& text) {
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
inline std::string screen_text(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output, &info)) return {};
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
  std::wstring text(cells, L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(output, text.data(), cells, COORD{0, 0}, &read);
  text.resize(read);
  return std::string(text.begin(), text.end());  // the test's texts are ASCII
}
}  // namespace test_console
