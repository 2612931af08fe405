// TCP sockets on 127.0.0.1 for tests that need a port of their own: a listener on a port the
// system picks (listening only when asked, so that it can also stand for a port that refuses),
// the accept and connect ends, and a port where nothing listens. Every socket is closed when its
// owner goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

// A socket descriptor that is closed when the object goes; -1 when there is none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the socket now.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The address 127.0.0.1:port.
inline sockaddr_in address(std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return sa;
}

// A TCP socket bound to 127.0.0.1 on a port the system picks. It does not listen until
// listen() is called: bound but not listening, it answers a connection with a reset.
class Listener {
 public:
  Listener() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = loopback::address(0);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    socklen_t len = sizeof sa;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;
    port_ = ntohs(sa.sin_port);
    fd_ = std::move(fd);
  }

  // False when the socket could not be made or bound.
  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  sockaddr_in address() const { return loopback::address(port_); }

  // Starts listening with an accept queue of `backlog`. False on failure.
  bool listen(int backlog) { return ::listen(fd_.get(), backlog) == 0; }
  // Waits for the next connection and returns its end (not valid on failure).
  Fd accept() const { return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  // Closes the socket now; the port is free again.
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// A connection to 127.0.0.1:port, made before it returns. Not valid when it failed.
inline Fd connect_to(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in sa = address(port);
  if (fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) fd.reset();
  return fd;
}

// Connections to `listener` that nobody accepts, started without waiting for them. With a
// listener whose accept queue is 0 long they fill it: the kernel then drops further connection
// requests, so that a connection can be neither made nor refused.
inline std::vector<Fd> fill_accept_queue(const Listener& listener, int count) {
  std::vector<Fd> fillers;
  const sockaddr_in sa = listener.address();
  for (int i = 0; i < count; ++i) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);  // under way or queued
    fillers.push_back(std::move(fd));
  }
  return fillers;
}

// A port on 127.0.0.1 where nothing listens: bound once to learn a free number, then released.
inline std::uint16_t closed_port() { return Listener().port(); }

}  // namespace loopback
