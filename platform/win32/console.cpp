#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/common/interrupt_state.h"
#include "platform/wide_text.h"
#include "platform/win32/console_control.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#  define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {

namespace {

// The system calls the handler on a thread of its own; the lock keeps the watch's state alive
// while a call runs, and the watch's end waits for it.
std::mutex g_mutex;
InterruptWatch::State* g_state = nullptr;

// Closes a console handle however the function is left.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

void write_console(HANDLE out, const std::wstring& text) {
  if (out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD written = 0;
  ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

namespace win32 {

BOOL WINAPI console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard lock(g_mutex);
  if (!g_state) return FALSE;
  g_state->interrupt();
  return TRUE;
}

}  // namespace win32

// A console window's close is an interrupt like the others; the system ends the process soon
// after the handler returns from it, whatever the handler answers.
InterruptWatch::InterruptWatch(std::function<void()> first, std::string last_words, int exit_code)
    : state_(std::make_unique<State>(std::move(first), std::move(last_words), exit_code)) {
  {
    std::lock_guard lock(g_mutex);
    g_state = state_.get();
  }
  ::SetConsoleCtrlHandler(win32::console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(win32::console_control, FALSE);
  std::lock_guard lock(g_mutex);
  if (g_state == state_.get()) g_state = nullptr;
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool enable_terminal_sequences() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

Utf8ConsoleOutput::Utf8ConsoleOutput() {
  const UINT page = ::GetConsoleOutputCP();
  if (page != 0 && page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) before_ = page;
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (before_ != 0) ::SetConsoleOutputCP(before_);
}

SecretAnswer ask_without_echo(std::string_view question, std::string& answer, std::size_t keep) {
  answer.clear();
  Handle in{open_console(L"CONIN$")};
  DWORD saved = 0;
  if (in.h == INVALID_HANDLE_VALUE || !::GetConsoleMode(in.h, &saved)) return SecretAnswer::NoTerminal;
  Handle out{open_console(L"CONOUT$")};
  write_console(out.h, widen(question));
  ::SetConsoleMode(in.h, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring line;
  bool whole = false;
  for (;;) {
    wchar_t chunk[64];
    DWORD got = 0;
    if (!::ReadConsoleW(in.h, chunk, 64, &got, nullptr) || got == 0) break;
    line.append(chunk, got);
    ::SecureZeroMemory(chunk, sizeof chunk);
    const std::size_t end = line.find(L'\n');
    if (end != std::wstring::npos) {
      line.resize(end);
      whole = true;
      break;
    }
  }
  ::SetConsoleMode(in.h, saved);
  write_console(out.h, L"\r\n");  // the Enter did not show
  while (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string text = narrow(line);
  ::SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  answer.assign(text, 0, std::min(keep, text.size()));
  ::SecureZeroMemory(text.data(), text.size());
  return whole ? SecretAnswer::Answered : SecretAnswer::NoAnswer;
}

}  // namespace platform
