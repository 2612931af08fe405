// The POSIX form of tests/common/loopback.h: the socket calls whose names, types or flags differ
// from Winsock's. Nothing here needs starting.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace loopback {

using Socket = int;
inline constexpr Socket kNoSocket = -1;

namespace os {

using AddressLength = socklen_t;
using PollEntry = pollfd;
inline constexpr short kReadable = POLLIN;
inline constexpr int kShutdownSend = SHUT_WR;

// POSIX sockets need no start, so there is nothing to hold.
inline bool hold_layer() { return true; }
inline void release_layer() {}

inline void close_socket(Socket s) { ::close(s); }

// A TCP socket that child processes do not inherit.
inline Socket new_tcp_socket(bool nonblocking) {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}
inline Socket accept_socket(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

inline int poll(PollEntry* entries, std::size_t count, int ms) {
  return ::poll(entries, static_cast<nfds_t>(count), ms);
}

// A peer that has gone raises no signal: the send fails instead.
inline long send_some(Socket s, const char* data, std::size_t size) {
  return static_cast<long>(::send(s, data, size, MSG_NOSIGNAL));
}
inline long receive_some(Socket s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(s, buffer, size, 0));
}

inline bool last_error_was_reset() { return errno == ECONNRESET; }

}  // namespace os
}  // namespace loopback
