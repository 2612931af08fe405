#include "platform/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits until the descriptor is ready for `events` or the deadline passes. 0 when ready,
// a Winsock number otherwise (10060 on time-out).
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return 0;  // ready, or an error/hang-up that the next call reports
    if (n == 0) return wsa::kETIMEDOUT;
    if (errno != EINTR) return wsa::last_error();
  }
}

int set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return wsa::last_error();
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return wsa::last_error();
  return 0;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  const std::string copy(text);
  in_addr a{};
  if (::inet_aton(copy.c_str(), &a) == 0) return std::nullopt;
  return ntohl(a.s_addr);
}

StreamSocket::~StreamSocket() { close(); }

StreamSocket::StreamSocket(StreamSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int StreamSocket::create() {
  close();
  if (!SocketLayer::started()) return wsa::kNOTINITIALISED;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return wsa::last_error();
  fd_ = fd;
  return 0;
}

int StreamSocket::connect(const Ipv4Endpoint& peer, std::chrono::milliseconds bound) {
  if (fd_ < 0) return wsa::kENOTSOCK;
  const auto deadline = Clock::now() + bound;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  sa.sin_addr.s_addr = htonl(peer.address);

  // Connect without blocking, then wait for the outcome within the bound, so that an address
  // that never answers does not hold the caller for the system's long SYN retry time.
  if (int e = set_nonblocking(fd_, true); e != 0) return e;
  int result = 0;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      result = wsa::last_error();
    } else {
      result = wait_ready(fd_, POLLOUT, deadline);
      if (result == 0) {
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) result = wsa::last_error();
        else result = wsa::from_errno(so_error);
      }
    }
  }
  if (int e = set_nonblocking(fd_, false); e != 0 && result == 0) result = e;
  return result;
}

int StreamSocket::send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds bound) {
  if (fd_ < 0) return wsa::kENOTSOCK;
  const auto deadline = Clock::now() + bound;
  std::size_t done = 0;
  while (done < data.size()) {
    if (int e = wait_ready(fd_, POLLOUT, deadline); e != 0) return e;
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return wsa::last_error();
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
  if (fd_ < 0) return wsa::kENOTSOCK;
  if (buffer.empty()) return wsa::kEINVAL;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (int e = wait_ready(fd_, POLLIN, deadline); e != 0) return e;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return wsa::last_error();
    }
    if (received != nullptr) *received = static_cast<std::size_t>(n);
    return 0;
  }
}

void StreamSocket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
