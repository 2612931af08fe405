#include "platform/stream_socket.h"

#include <winsock2.h>

#include <cctype>
#include <string>

#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

timeval remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return timeval{0, 0};
  const long long capped = left > 0x7FFFFFFFLL * 1000000 ? 0x7FFFFFFFLL * 1000000 : left;
  return timeval{static_cast<long>(capped / 1000000), static_cast<long>(capped % 1000000)};
}

enum class Readiness { Read, Write, Connect };

// Waits until the socket is ready or the deadline passes. 0 when ready, a Winsock number
// otherwise (10060 on time-out). A connection attempt that fails is reported in the
// exception set (not as writable), so a connect waits on both.
int wait_ready(SOCKET s, Readiness what, Clock::time_point deadline) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  if (what == Readiness::Connect) FD_SET(s, &failed);
  timeval timeout = remaining(deadline);
  const int n = ::select(0, what == Readiness::Read ? &ready : nullptr, what == Readiness::Read ? nullptr : &ready,
                         what == Readiness::Connect ? &failed : nullptr, &timeout);
  if (n > 0) return 0;  // ready, or an error that the next call reports
  if (n == 0) return wsa::kETIMEDOUT;
  return ::WSAGetLastError();
}

int set_nonblocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &mode) == 0 ? 0 : ::WSAGetLastError();
}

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

StreamSocket::~StreamSocket() { close(); }

StreamSocket::StreamSocket(StreamSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoSocket; }

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = kNoSocket;
  }
  return *this;
}

int StreamSocket::create() {
  close();
  if (!SocketLayer::started()) return wsa::kNOTINITIALISED;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  fd_ = s;
  return 0;
}

int StreamSocket::connect(const Ipv4Endpoint& peer, std::chrono::milliseconds bound) {
  if (fd_ == kNoSocket) return wsa::kENOTSOCK;
  const SOCKET s = static_cast<SOCKET>(fd_);
  const auto deadline = Clock::now() + bound;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  sa.sin_addr.s_addr = htonl(peer.address);

  // Connect without blocking, then wait for the outcome within the bound, so that an address
  // that never answers does not hold the caller for the system's long SYN retry time.
  if (int e = set_nonblocking(s, true); e != 0) return e;
  int result = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    result = ::WSAGetLastError();
    if (result == WSAEWOULDBLOCK) {
      result = wait_ready(s, Readiness::Connect, deadline);
      if (result == 0) {
        int so_error = 0;
        int len = sizeof so_error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
          result = ::WSAGetLastError();
        else result = so_error;
      }
    }
  }
  if (int e = set_nonblocking(s, false); e != 0 && result == 0) result = e;
  return result;
}

int StreamSocket::send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds bound) {
  if (fd_ == kNoSocket) return wsa::kENOTSOCK;
  const SOCKET s = static_cast<SOCKET>(fd_);
  const auto deadline = Clock::now() + bound;
  std::size_t done = 0;
  while (done < data.size()) {
    if (int e = wait_ready(s, Readiness::Write, deadline); e != 0) return e;
    const std::size_t left = data.size() - done;
    const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
    // Non-blocking for this call only, so that a send never waits beyond the bound.
    if (int e = set_nonblocking(s, true); e != 0) return e;
    const int n = ::send(s, reinterpret_cast<const char*>(data.data() + done), chunk, 0);
    const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    set_nonblocking(s, false);
    if (n == SOCKET_ERROR) {
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int StreamSocket::send_all(std::string_view text, std::chrono::milliseconds bound) {
  return send_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  bound);
}

int StreamSocket::receive(std::span<char> buffer, std::chrono::milliseconds bound, std::size_t* received) {
  if (received != nullptr) *received = 0;
  if (fd_ == kNoSocket) return wsa::kENOTSOCK;
  if (buffer.empty()) return wsa::kEINVAL;
  const SOCKET s = static_cast<SOCKET>(fd_);
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (int e = wait_ready(s, Readiness::Read, deadline); e != 0) return e;
    const int chunk = buffer.size() > 0x40000000u ? 0x40000000 : static_cast<int>(buffer.size());
    const int n = ::recv(s, buffer.data(), chunk, 0);  // readable: returns at once
    if (n == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
      return error;
    }
    if (received != nullptr) *received = static_cast<std::size_t>(n);
    return 0;
  }
}

void StreamSocket::close() {
  if (fd_ != kNoSocket) {
    ::closesocket(static_cast<SOCKET>(fd_));
    fd_ = kNoSocket;
  }
}

}  // namespace platform
