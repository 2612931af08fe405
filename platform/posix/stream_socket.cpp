/*
 * Turns the kernel's IPv4 stream calls into small steps that report failure as Winsock numbers. On
 * a non-blocking socket start_connect can leave the attempt under way; wait_ready then tells when
 * it is decided, and connect_outcome how it ended. Sending and receiving do not wait themselves,
 * so wait_ready is where time passes.
 */
#include "platform/common/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/winsock_error.h"

namespace platform {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  // inet_aton needs a terminated string, which a view does not promise. "127.1" gives 0x7F000001
  // in host order.
  const std::string copy(text);
  in_addr a{};
  if (::inet_aton(copy.c_str(), &a) == 0) return std::nullopt;
  return ntohl(a.s_addr);
}

namespace os {

int new_stream_socket(Socket& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return wsa::last_error();
  out = fd;
  return 0;
}

void close_socket(Socket s) { ::close(s); }

int set_nonblocking(Socket s, bool on) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return wsa::last_error();
  // Only O_NONBLOCK changes; the other status flags are carried over.
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(s, F_SETFL, wanted) < 0) return wsa::last_error();
  return 0;
}

// A connection is writable once it is decided, whether it failed or not.
int wait_ready(Socket s, Readiness what, StreamClock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not restart the full
    // wait.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_left(deadline)).count();
    pollfd p{s, static_cast<short>(what == Readiness::Read ? POLLIN : POLLOUT), 0};
    const int n = ::poll(&p, 1, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    if (n > 0) return 0;
    if (n == 0) return wsa::kETIMEDOUT;
    if (errno != EINTR) return wsa::last_error();
  }
}

int start_connect(Socket s, const Ipv4Endpoint& peer) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  sa.sin_addr.s_addr = htonl(peer.address);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // Interrupted, the attempt goes on all the same.
  if (errno == EINPROGRESS || errno == EINTR) return wsa::kEINPROGRESS;
  return wsa::last_error();
}

int connect_outcome(Socket s) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so the outcome can be fetched only once.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return wsa::last_error();
  return wsa::from_errno(error);
}

int send_some(Socket s, std::span<const std::uint8_t> data, std::size_t& sent) {
  const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // An interrupted call counts as "not ready", so one retry path serves both; `sent` is then left
  // untouched.
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? wsa::kEWOULDBLOCK : wsa::last_error();
  // May be less than data.size(); the rest is still the caller's to send.
  sent = static_cast<std::size_t>(n);
  return 0;
}

int receive_some(Socket s, std::span<char> buffer, std::size_t& received) {
  const ssize_t n = ::recv(s, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? wsa::kEWOULDBLOCK : wsa::last_error();
  received = static_cast<std::size_t>(n);
  return 0;
}

}  // namespace os
}  // namespace platform
