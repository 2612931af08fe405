// The Winsock form of tests/common/loopback.h: the socket calls whose names, types or flags
// differ from POSIX's, and the counted start of Winsock that every open socket holds.
#pragma once

#include <winsock2.h>

#include <cstddef>

namespace loopback {

using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

namespace os {

using AddressLength = int;
using PollEntry = WSAPOLLFD;
inline constexpr short kReadable = POLLRDNORM;
inline constexpr int kShutdownSend = SD_SEND;

// Each open socket holds a start of Winsock (the starts are counted), so that Winsock stays up
// while the test has sockets, whatever the code under test starts and stops.
inline bool hold_layer() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline void release_layer() { ::WSACleanup(); }

inline void close_socket(Socket s) { ::closesocket(s); }

// A TCP socket that child processes do not inherit. Needs a start of Winsock around it.
inline Socket new_tcp_socket(bool nonblocking) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long on = 1;
    if (nonblocking) ::ioctlsocket(s, FIONBIO, &on);
  }
  return s;
}
// An accepted socket takes over the listener's properties, among them the one that keeps it
// from being inherited.
inline Socket accept_socket(Socket listener) { return ::accept(listener, nullptr, nullptr); }

inline int poll(PollEntry* entries, std::size_t count, int ms) {
  return ::WSAPoll(entries, static_cast<ULONG>(count), ms);
}

inline long send_some(Socket s, const char* data, std::size_t size) {
  return ::send(s, data, static_cast<int>(size), 0);
}
inline long receive_some(Socket s, char* buffer, std::size_t size) {
  return ::recv(s, buffer, static_cast<int>(size), 0);
}

inline bool last_error_was_reset() { return ::WSAGetLastError() == WSAECONNRESET; }

}  // namespace os
}  // namespace loopback
