// An environment variable changed for the life of the object: the value it had (or its absence)
// is remembered when the object is made and put back when it goes.
#pragma once

#include <stdlib.h>
#ifdef _WIN32
#  include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  // Remembers the variable and leaves it as it is, for a later set() or unset().
  explicit ScopedEnv(const char* name) : name_(name) { old_ = get(name); }
  // Remembers the variable and sets it to `value`, or removes it for std::nullopt.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) { set(value); }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // Windows keeps two copies: the C runtime's (getenv) and the process's (the
    // GetEnvironmentVariable calls); both are changed. The runtime's copy cannot hold an empty
    // value (an empty one removes the name there); the process's can.
    const std::string assignment = std::string(name_) + "=" + value.value_or("");
    ::_putenv(assignment.c_str());
    ::SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
#else
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
#endif
  }
  void unset() { set(std::nullopt); }

 private:
  static std::optional<std::string> get(const char* name) {
#ifdef _WIN32
    std::string value(256, '\0');
    for (;;) {
      ::SetLastError(0);
      const DWORD n = ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
      if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      if (n < value.size()) return value.substr(0, n);
      value.resize(n);  // n counts the terminating zero when the buffer was too small
    }
#else
    if (const char* old = std::getenv(name)) return std::string(old);
    return std::nullopt;
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};
