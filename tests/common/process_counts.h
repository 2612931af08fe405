// What a test counts to show that nothing was left behind: the process's threads
// (/proc/self/task; on Windows a thread snapshot) and open descriptors (/proc/self/fd; on Windows
// the process's handles), and waiting (with a bound) for the
// threads that a library lets end on their own after its last call returned.
#pragma once

#ifdef _WIN32
#  include <windows.h>
// after windows.h
#  include <tlhelp32.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace counts {

inline std::size_t entries_of(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

#ifdef _WIN32
// The process's threads from a system snapshot, and its open handles (sockets, events, files).
inline std::size_t threads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    n += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
  ::CloseHandle(snapshot);
  return n;
}
inline std::size_t descriptors() {
  DWORD n = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &n);
  return n;
}
// Where a thread began, as module+offset, or "?".
template <typename QueryThread>
std::string thread_start(QueryThread query, DWORD id) {
  std::string where = "?";
  const HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
  if (!thread) return where;
  constexpr int kWin32StartAddress = 9;  // ThreadQuerySetWin32StartAddress
  void* start = nullptr;
  HMODULE module = nullptr;
  char path[MAX_PATH] = {};
  if (query && query(thread, kWin32StartAddress, &start, sizeof start, nullptr) == 0 &&
      ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(start), &module) &&
      ::GetModuleFileNameA(module, path, MAX_PATH) > 0) {
    std::ostringstream text;
    text << std::filesystem::path(path).filename().string() << "+0x" << std::hex
         << (static_cast<const char*>(start) - reinterpret_cast<const char*>(module));
    where = text.str();
  }
  ::CloseHandle(thread);
  return where;
}
// Wine lists no thread names: each thread other than the caller is named by its start address,
// as module+offset ("x86_64-w64-mingw32-addr2line -f -e MODULE 0xBASE+OFFSET" names the function).
inline std::string thread_names() {
  using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return "(not listed)";
  std::ostringstream names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId() || entry.th32ThreadID == ::GetCurrentThreadId()) continue;
    names << ' ' << thread_start(query, entry.th32ThreadID);
  }
  ::CloseHandle(snapshot);
  return names.str().empty() ? "(none)" : names.str().substr(1);
}
#else
inline std::size_t threads() { return entries_of("/proc/self/task"); }
inline std::size_t descriptors() { return entries_of("/proc/self/fd"); }

// Lines of /proc/self/maps: a mapping that is made per use and never unmapped shows here.
inline std::size_t mappings() {
  std::ifstream in("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The names of the process's threads, for a failure message.
inline std::string thread_names() {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::stringstream text;
    text << in.rdbuf();
    names += text.str();
  }
  return names;
}
#endif

// A sanitizer runtime starts a helper thread of its own with the first thread of the process:
// start and join one thread before taking a count to compare with.
inline void settle_runtime() {
  std::thread([] {}).join();
}

// Polls the thread count until it is at most `expected` or the bound has passed (a thread that
// has been joined may still be listed for a moment while the kernel reaps it). Returns the last
// count seen.
inline std::size_t threads_settle_to(std::size_t expected, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t n = threads();
  while (n > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = threads();
  }
  return n;
}

// Polls the descriptor count until it is `expected` or the bound has passed (a connection a peer
// closes after the client's end is closed on the peer's threads a moment later). Returns the last
// count seen.
inline std::size_t descriptors_settle_to(std::size_t expected,
                                         std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t n = descriptors();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling a count, not waiting for an event
    n = descriptors();
  }
  return n;
}

// Before and after: the counts at construction, compared by the caller once all is released.
struct Snapshot {
  std::size_t threads = counts::threads();
  std::size_t descriptors = counts::descriptors();
};

}  // namespace counts
