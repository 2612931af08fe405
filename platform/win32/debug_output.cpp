#include "platform/debug_output.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<DebugSink> g_sink;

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

// The same choices as elsewhere: "stderr", "file:PATH", or the debugger's output channel.
void default_output(std::string_view text) {
  const std::wstring target = setting();
  if (target == L"stderr") {
    write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
  } else if (target.compare(0, 5, L"file:") == 0) {
    HANDLE file = ::CreateFileW(target.c_str() + 5, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    write_all(file, text);  // one append per text keeps texts from different threads whole
    ::CloseHandle(file);
  } else {
    ::OutputDebugStringW(win32::widen(text).c_str());
  }
}

}  // namespace

void debug_output(std::string_view text) {
  std::shared_ptr<DebugSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(text);
  else default_output(text);
}

void set_debug_sink(DebugSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
}

}  // namespace platform
