// TCP sockets on 127.0.0.1 for tests that need a port of their own: a listener on a port the
// system picks (listening only when asked, so that it can also stand for a port that refuses),
// the accept and connect ends, a port where nothing listens, and what a test peer does with its
// end (send, wait, read, half-close, reset). Every socket is closed when its owner goes. The
// same names work over POSIX sockets and over Winsock.
#pragma once

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <cerrno>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loopback {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// A socket that is closed when the object goes; kNoSocket when there is none. On Windows each
// open one also holds a start of Winsock (the starts are counted), so that Winsock stays up
// while the test has sockets, whatever the code under test starts and stops.
class Fd {
 public:
  Fd() = default;
  explicit Fd(Socket fd) : fd_(fd) {
#ifdef _WIN32
    if (valid()) {
      WSADATA data;
      ::WSAStartup(MAKEWORD(2, 2), &data);
    }
#endif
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
#ifdef _WIN32
    if (valid()) ::WSACleanup();
#endif
    return std::exchange(fd_, kNoSocket);
  }
  // Closes the socket now.
  void reset() {
    if (!valid()) return;
#ifdef _WIN32
    ::closesocket(fd_);
    ::WSACleanup();
#else
    ::close(fd_);
#endif
    fd_ = kNoSocket;
  }

 private:
  Socket fd_ = kNoSocket;
};

// A new TCP socket (not inherited by child processes), blocking unless asked otherwise.
inline Fd tcp_socket(bool nonblocking = false) {
#ifdef _WIN32
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fd();
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  ::WSACleanup();  // the socket holds a start of its own
  if (fd.valid()) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd.get()), HANDLE_FLAG_INHERIT, 0);
    u_long on = 1;
    if (nonblocking) ::ioctlsocket(fd.get(), FIONBIO, &on);
  }
  return fd;
#else
  return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
#endif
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
#ifdef _WIN32
    int len = sizeof sa;
#else
    socklen_t len = sizeof sa;
#endif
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
  Fd accept() const {
#ifdef _WIN32
    // An accepted socket takes over the listener's properties, among them the one that keeps
    // it from being inherited.
    return Fd(::accept(fd_.get(), nullptr, nullptr));
#else
    return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
#endif
  }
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

// True when the socket has something to read (data, the end of the stream or an error) within
// the bound.
inline bool wait_readable(Socket fd, std::chrono::milliseconds bound) {
#ifdef _WIN32
  WSAPOLLFD p{fd, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<int>(bound.count())) == 1;
#else
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
#endif
}

// Sends every byte (blocking). False when the connection failed first.
inline bool send_all(Socket fd, std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const int n = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One read of up to `size` bytes: the number read, 0 at the end of the stream, -1 on an error
// (connection_was_reset() tells whether it was a reset).
inline long receive(Socket fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return ::recv(fd, buffer, static_cast<int>(size), 0);
#else
  return static_cast<long>(::recv(fd, buffer, size, 0));
#endif
}

// Whether the last failed socket call of this thread failed because the peer reset.
inline bool connection_was_reset() {
#ifdef _WIN32
  return ::WSAGetLastError() == WSAECONNRESET;
#else
  return errno == ECONNRESET;
#endif
}

// Ends the sending direction (a half-close): the peer reads the end of the stream.
inline bool shutdown_send(Socket fd) {
#ifdef _WIN32
  return ::shutdown(fd, SD_SEND) == 0;
#else
  return ::shutdown(fd, SHUT_WR) == 0;
#endif
}

// Closes with a reset instead of a graceful close (a zero linger time).
inline void close_with_reset(Fd& fd) {
  if (!fd.valid()) return;
  const linger l{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  fd.reset();
}

}  // namespace loopback
