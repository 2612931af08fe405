#include "platform/common/stream_socket.h"

#include <winsock2.h>

#include <cctype>

#include "platform/winsock_error.h"

namespace platform {
namespace {

// One part of a dotted address by inet_addr rules: decimal, 0x hexadecimal or 0 octal.
bool parse_part(std::string_view& text, std::uint64_t& value) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 1 && text[0] == '0') {
    base = 8;
  }
  std::size_t digits = 0;
  value = 0;
  while (!text.empty()) {
    const char c = text.front();
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    else break;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return false;
    text.remove_prefix(1);
    ++digits;
  }
  return digits > 0 || base == 8;  // "0x" alone is no number; "0" is
}

}  // namespace

// inet_addr itself cannot tell 255.255.255.255 from a failure, so the same rules (one to four
// parts, the last filling the bytes left; text after a blank is ignored) are read here.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint64_t parts[4];
  int count = 0;
  for (;;) {
    if (count == 4 || !parse_part(text, parts[count])) return std::nullopt;
    ++count;
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) break;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
  std::uint64_t address = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  const std::uint64_t last_limit = 0xFFFFFFFFu >> (8 * (count - 1));
  if (parts[count - 1] > last_limit) return std::nullopt;
  return static_cast<std::uint32_t>(address | parts[count - 1]);
}

namespace os {

int new_stream_socket(Socket& out) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  out = s;
  return 0;
}

void close_socket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }

int set_nonblocking(Socket s, bool on) {
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &mode) == 0 ? 0 : ::WSAGetLastError();
}

// A connection attempt that fails is reported in the exception set (not as writable), so a
// connect waits on both.
int wait_ready(Socket s, Readiness what, StreamClock::time_point deadline) {
  const SOCKET socket = static_cast<SOCKET>(s);
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  if (what == Readiness::Connect) FD_SET(socket, &failed);
  const long long us = time_left(deadline).count();
  const long long capped = us > 0x7FFFFFFFLL * 1000000 ? 0x7FFFFFFFLL * 1000000 : us;
  timeval timeout{static_cast<long>(capped / 1000000), static_cast<long>(capped % 1000000)};
  const int n = ::select(0, what == Readiness::Read ? &ready : nullptr, what == Readiness::Read ? nullptr : &ready,
                         what == Readiness::Connect ? &failed : nullptr, &timeout);
  if (n > 0) return 0;
  if (n == 0) return wsa::kETIMEDOUT;
  return ::WSAGetLastError();
}

int start_connect(Socket s, const Ipv4Endpoint& peer) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  sa.sin_addr.s_addr = htonl(peer.address);
  if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK ? wsa::kEINPROGRESS : error;
}

int connect_outcome(Socket s) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return ::WSAGetLastError();
  return error;
}

// The socket is non-blocking for this call only, so that a send never waits beyond the bound.
int send_some(Socket s, std::span<const std::uint8_t> data, std::size_t& sent) {
  const int chunk = data.size() > 0x40000000u ? 0x40000000 : static_cast<int>(data.size());
  if (const int e = set_nonblocking(s, true); e != 0) return e;
  const int n = ::send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data.data()), chunk, 0);
  const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  set_nonblocking(s, false);
  if (n == SOCKET_ERROR) return error == WSAEWOULDBLOCK || error == WSAEINTR ? wsa::kEWOULDBLOCK : error;
  sent = static_cast<std::size_t>(n);
  return 0;
}

// Called once the socket is readable, so the blocking receive returns at once.
int receive_some(Socket s, std::span<char> buffer, std::size_t& received) {
  const int chunk = buffer.size() > 0x40000000u ? 0x40000000 : static_cast<int>(buffer.size());
  const int n = ::recv(static_cast<SOCKET>(s), buffer.data(), chunk, 0);
  if (n == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? wsa::kEWOULDBLOCK : error;
  }
  received = static_cast<std::size_t>(n);
  return 0;
}

}  // namespace os
}  // namespace platform
