// An environment variable changed for the life of the object: the value it had (or its absence)
// is remembered when the object is made and put back when it goes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  // Remembers the variable and leaves it as it is, for a later set() or unset().
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  // Remembers the variable and sets it to `value`, or removes it for std::nullopt.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) { set(value); }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  void unset() { set(std::nullopt); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
