// TCP sockets on 127.0.0.1 for tests that need a port of their own: a listener on a port the
// system picks (listening only when asked, so that it can also stand for a port that refuses),
// the accept and connect ends, a port where nothing listens, and what a test peer does with its
// end (send, wait, read, half-close, reset). Every socket is closed when its owner goes. The
// same names work over POSIX sockets and over Winsock: the calls that differ are in
// loopback_posix.h and loopback_win32.h.
#pragma once

#ifdef _WIN32
#  include "tests/common/loopback_win32.h"
#else
#  include "tests/common/loopback_posix.h"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loopback {

// A socket that is closed when the object goes; kNoSocket when there is none. On Windows each
// open one also holds a start of Winsock.
class Fd {
 public:
  Fd() = default;
  explicit Fd(Socket fd) : fd_(fd) {
    if (valid()) os::hold_layer();
  }
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, kNoSocket)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, kNoSocket);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  Socket get() const { return fd_; }
  bool valid() const { return fd_ != kNoSocket; }
  // Gives the socket up without closing it, to an owner that closes it (and, on Windows, keeps
  // Winsock started while it is open).
  Socket release() {
    if (valid()) os::release_layer();
    return std::exchange(fd_, kNoSocket);
  }
  // Closes the socket now.
  void reset() {
    if (!valid()) return;
    os::close_socket(fd_);
    os::release_layer();
    fd_ = kNoSocket;
  }

 private:
  Socket fd_ = kNoSocket;
};

// A new TCP socket (not inherited by child processes), blocking unless asked otherwise.
inline Fd tcp_socket(bool nonblocking = false) {
  if (!os::hold_layer()) return Fd();
  Fd fd(os::new_tcp_socket(nonblocking));
  os::release_layer();  // the socket holds a start of its own
  return fd;
}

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
    Fd fd = tcp_socket();
    sockaddr_in sa = loopback::address(0);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    os::AddressLength len = sizeof sa;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;
    port_ = ntohs(sa.sin_port);
    fd_ = std::move(fd);
  }

  // False when the socket could not be made or bound.
  bool ok() const { return fd_.valid(); }
  Socket fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  sockaddr_in address() const { return loopback::address(port_); }

  // Starts listening with an accept queue of `backlog`. False on failure.
  bool listen(int backlog) { return ::listen(fd_.get(), backlog) == 0; }
  // Waits for the next connection and returns its end (not valid on failure).
  Fd accept() const { return Fd(os::accept_socket(fd_.get())); }
  // Closes the socket now; the port is free again.
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// A connection to 127.0.0.1:port, made before it returns. Not valid when it failed.
inline Fd connect_to(std::uint16_t port) {
  Fd fd = tcp_socket();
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
    Fd fd = tcp_socket(true);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);  // under way or queued
    fillers.push_back(std::move(fd));
  }
  return fillers;
}

// A port on 127.0.0.1 where nothing listens: bound once to learn a free number, then released.
inline std::uint16_t closed_port() { return Listener().port(); }

// The first of the sockets that has something to read (data, the end of the stream or an
// error) within the bound: its place in the list, or -1 when none has by then.
inline int wait_any_readable(std::initializer_list<Socket> fds, std::chrono::milliseconds bound) {
  std::vector<os::PollEntry> entries;
  for (const Socket fd : fds) entries.push_back({fd, os::kReadable, 0});
  if (os::poll(entries.data(), entries.size(), static_cast<int>(bound.count())) <= 0) return -1;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].revents != 0) return static_cast<int>(i);
  return -1;
}

// True when the socket has something to read within the bound.
inline bool wait_readable(Socket fd, std::chrono::milliseconds bound) { return wait_any_readable({fd}, bound) == 0; }

// Sends every byte (blocking). False when the connection failed first.
inline bool send_all(Socket fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = os::send_some(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One read of up to `size` bytes: the number read, 0 at the end of the stream, -1 on an error
// (connection_was_reset() tells whether it was a reset).
inline long receive(Socket fd, char* buffer, std::size_t size) { return os::receive_some(fd, buffer, size); }

// Whether the last failed socket call of this thread failed because the peer reset.
inline bool connection_was_reset() { return os::last_error_was_reset(); }

// Ends the sending direction (a half-close): the peer reads the end of the stream.
inline bool shutdown_send(Socket fd) { return ::shutdown(fd, os::kShutdownSend) == 0; }

// Closes with a reset instead of a graceful close (a zero linger time).
inline void close_with_reset(Fd& fd) {
  if (!fd.valid()) return;
  const linger l{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  fd.reset();
}

// A connected pair on loopback whose reading end turns readable, for good, once notify() was
// called: wakes a thread that waits on its sockets (wait_any_readable) from another thread.
class Wakeup {
 public:
  Wakeup() {
    Listener listener;
    if (!listener.ok() || !listener.listen(1)) return;
    notify_ = connect_to(listener.port());
    if (notify_.valid()) wait_ = listener.accept();
  }
  bool ok() const { return wait_.valid(); }
  // The end to wait on.
  Socket fd() const { return wait_.get(); }
  void notify() { send_all(notify_.get(), "!"); }

 private:
  Fd notify_;
  Fd wait_;
};

}  // namespace loopback
