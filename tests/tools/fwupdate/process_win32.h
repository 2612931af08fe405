// The Windows form of tests/tools/fwupdate/process.h: CreateProcessW with pipes for standard
// output and error, each read by a thread of its own, and the exit code of the process. Line
// ends come as LF, as on POSIX.
#pragma once

#include <windows.h>

#include "platform/wide_text.h"
#include "tests/common/console_keys.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proc {

struct Result {
  int status = -1;  // exit code; -1 killed (time-out) or not started
  std::string out;
  std::string err;
};

namespace detail {

// One argument as the C runtime of the child splits its command line: quoted when it holds a
// blank or a quote or is empty, its quotes escaped, and the backslashes before a quote doubled.
inline void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(slashes * 2 + 1, L'\\');
    } else {
      line.append(slashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// The test's environment with `extra` set over it (names compare without case, as Windows does).
inline std::wstring environment_block(const std::map<std::string, std::string>& extra) {
  std::map<std::wstring, std::wstring> add;
  for (const auto& [k, v] : extra) add[platform::widen(k)] = platform::widen(v);
  auto overridden = [&add](const std::wstring& entry) {
    const std::wstring key = entry.substr(0, entry.find(L'=', 1));
    for (const auto& [k, v] : add)
      if (::CompareStringOrdinal(k.c_str(), -1, key.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
    return false;
  };
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e && *e; e += std::wcslen(e) + 1) {
    const std::wstring entry = e;
    if (!overridden(entry)) block += entry + L'\0';
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  for (const auto& [k, v] : add) block += k + L'=' + v + L'\0';
  block += L'\0';
  return block;
}

}  // namespace detail

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) {
      ::CloseHandle(out_read);
      ::CloseHandle(out_write);
      return;
    }
    // The child inherits only the write ends.
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    std::wstring line;
    for (const std::string& a : args) detail::append_argument(line, platform::widen(a));
    std::wstring block = detail::environment_block(env);
    PROCESS_INFORMATION pi{};
    // Its own process group, so that a Ctrl-Break reaches the child and not the test.
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr, &si, &pi)) {
      ::CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    }
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
    readers_[0] = std::thread([this, out_read] { drain(out_read, 0); });
    readers_[1] = std::thread([this, err_read] { drain(err_read, 1); });
  }
  ~Child() {
    if (process_) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    for (std::thread& t : readers_)
      if (t.joinable()) t.join();
    if (process_) ::CloseHandle(process_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }

  // A Ctrl-Break to the child's process group: the console control handler's event. It reaches
  // the child only when the two share a console.
  bool interrupt() { return process_ && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_) != 0; }

  // Reads output until `until` holds for what standard output holds so far, or both pipes are
  // closed, or the bound passes. Returns whether `until` held.
  bool read_until(const std::function<bool(const std::string&)>& until, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return (until && until(result_.out)) || open_ == 0; });
    return until && until(result_.out);
  }

  // Collects the rest of the output and the exit code within the bound; kills after it.
  Result finish(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    read_until(nullptr, bound);
    if (process_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      DWORD code = 0;
      if (::WaitForSingleObject(process_, wait) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code)) {
        std::lock_guard lock(mutex_);
        result_.status = static_cast<int>(code);
      } else {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
      }
      ::CloseHandle(process_);
      process_ = nullptr;
      for (std::thread& t : readers_)
        if (t.joinable()) t.join();
    }
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  void drain(HANDLE pipe, int which) {
    for (;;) {
      char buf[4096];
      DWORD n = 0;
      if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard lock(mutex_);
      std::string& text = which == 0 ? result_.out : result_.err;
      // The C runtime's text mode ends lines with CR LF; the tests read them as on POSIX.
      for (DWORD i = 0; i < n; ++i) {
        if (buf[i] == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
        text += buf[i];
      }
      changed_.notify_all();
    }
    ::CloseHandle(pipe);
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 2;  // pipes not yet at their end
  Result result_;
  std::thread readers_[2];
};

// Gives the test a console of its own, which the children it starts share, so that interrupt()
// can reach them. False where none that takes input can be made.
inline bool share_a_console() { return test_console::make_console(); }

}  // namespace proc
