// What a window program's tests check of the application manifest (the one of lorimet.exe and
// siteupdater.exe, linked into their tests with the programs' resources), as the running
// program got it: common controls 6, per-monitor DPI awareness and UTF-8 as the process code
// page. Windows only.
#pragma once

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace window_manifest_test {

// The system keeps common controls 5 beside 6: the manifest makes the program load 6, from the
// side-by-side store (WinSxS\..._microsoft.windows.common-controls_..._6.0.*\comctl32.dll).
inline bool CommonControls6Loaded() {
  HMODULE modules[512];
  DWORD bytes = 0;
  if (!::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes)) return false;
  const DWORD count = std::min<DWORD>(bytes / sizeof(HMODULE), 512);
  for (DWORD i = 0; i < count; ++i) {
    wchar_t file[MAX_PATH] = {};
    ::GetModuleFileNameW(modules[i], file, MAX_PATH);
    std::wstring path(file);
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return std::towlower(c); });
    if (path.find(L"microsoft.windows.common-controls_") != std::wstring::npos &&
        path.find(L"_6.0.") != std::wstring::npos && path.ends_with(L"\\comctl32.dll"))
      return true;
  }
  return false;
}

// The DPI functions are those of Windows 10, looked up by name: the programs also run where they
// do not exist (and are built for Windows 7).
inline bool PerMonitorDpiAware() {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto thread_context = reinterpret_cast<HANDLE(WINAPI*)()>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  const auto awareness_of = reinterpret_cast<int(WINAPI*)(HANDLE)>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  constexpr int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
  return thread_context && awareness_of && awareness_of(thread_context()) == kPerMonitorAware;
}

// What the program did not get of the manifest, "" when it got all of it.
inline std::string WhatTheManifestDidNotGive() {
  std::string missing;
  if (!CommonControls6Loaded()) missing += "common controls 6; ";
  if (!PerMonitorDpiAware()) missing += "per-monitor DPI awareness; ";
  if (::GetACP() != CP_UTF8) missing += "UTF-8 as the process code page (it is " + std::to_string(::GetACP()) + "); ";
  return missing;
}

}  // namespace window_manifest_test
