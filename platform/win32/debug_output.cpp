#include "platform/common/debug_output.h"

#include <windows.h>

#include <string>

#include "platform/wide_text.h"

namespace platform::os {
namespace {

void write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(text.size());
    if (!::WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

std::wstring setting() {
  wchar_t small[512];
  DWORD n = ::GetEnvironmentVariableW(L"DT_DEBUG_OUTPUT", small, 512);
  if (n == 0) return {};
  if (n < 512) return std::wstring(small, n);
  std::wstring value(n, L'\0');  // n counts the terminating NUL here
  n = ::GetEnvironmentVariableW(L"DT_DEBUG_OUTPUT", value.data(), n);
  value.resize(n);
  return value;
}

}  // namespace

// The system's log here is the debugger's output channel. The path of "file:PATH" is taken
// from the UTF-16 setting itself, so that any name the system allows is kept as it is.
void default_debug_output(std::string_view text) {
  const std::wstring target = setting();
  const DebugChoice choice = choose_debug_place(narrow(target));
  switch (choice.place) {
    case DebugPlace::StandardError: write_all(::GetStdHandle(STD_ERROR_HANDLE), text); break;
    case DebugPlace::File: {
      HANDLE file =
          ::CreateFileW(target.c_str() + choice.path_start, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return;
      write_all(file, text);  // one append per text keeps texts from different threads whole
      ::CloseHandle(file);
      break;
    }
    case DebugPlace::SystemLog: ::OutputDebugStringW(widen(text).c_str()); break;
  }
}

}  // namespace platform::os
