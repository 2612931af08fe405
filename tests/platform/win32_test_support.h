// The Windows forms of the shared test helpers that the platform tests use
// (tests/common/scoped_env.h and tests/common/loopback.h are written for POSIX): the same
// names and the same behaviour, over the process environment and Winsock.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// An environment variable changed for the life of the object (the process environment, which
// the platform layer reads).
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    char value[4096];
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    if (n > 0 && n < sizeof value) old_ = std::string(value, n);
  }
  ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) { set(value); }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
    ::SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
  }
  void unset() { set(std::nullopt); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

namespace loopback {

// A socket that is closed when the object goes; INVALID_SOCKET when there is none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(SOCKET s) : s_(s) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      s_ = std::exchange(other.s_, INVALID_SOCKET);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }
  void reset() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

// A TCP socket bound to 127.0.0.1 on a port the system picks, listening only once asked. It
// keeps Winsock started for its own life (the start is counted).
class Listener {
 public:
  Listener() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    int len = sizeof sa;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;
    port_ = ntohs(sa.sin_port);
    s_ = std::move(s);
  }
  ~Listener() {
    s_.reset();
    if (started_) ::WSACleanup();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return s_.valid(); }
  std::uint16_t port() const { return port_; }
  bool listen(int backlog) { return ::listen(s_.get(), backlog) == 0; }
  Fd accept() const { return Fd(::accept(s_.get(), nullptr, nullptr)); }
  void close() { s_.reset(); }

 private:
  bool started_ = false;
  Fd s_;
  std::uint16_t port_ = 0;
};

}  // namespace loopback
