/*
 * Runs a TCP socket's connect, send and receive under time bounds, and owns its descriptor. Each
 * bounded call fixes one deadline at its start, then alternates waiting for readiness with a
 * system call that does not block, so retries never extend the bound. Results are 0 or a Winsock
 * error.
 */
#include "platform/common/stream_socket.h"

#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {

std::chrono::microseconds time_left(StreamClock::time_point deadline) {
  // The cast drops fractions of a microsecond, so a remainder below one counts as no time left.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - StreamClock::now());
  return left.count() > 0 ? left : std::chrono::microseconds::zero();
}

StreamSocket::~StreamSocket() { close(); }

// The source gives up the descriptor, so its destructor does not close the socket now owned here.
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
  // Comes before the check, so an earlier socket is gone even when creation fails.
  close();
  if (!SocketLayer::started()) return wsa::kNOTINITIALISED;
  return os::new_stream_socket(fd_);
}

// The connection is started without blocking and its outcome waited for within the bound, so
// that an address that never answers does not hold the caller for the system's long SYN retry
// time; the socket is blocking again afterwards.
int StreamSocket::connect(const Ipv4Endpoint& peer, std::chrono::milliseconds bound) {
  if (!is_open()) return wsa::kENOTSOCK;
  const auto deadline = StreamClock::now() + bound;
  if (const int e = os::set_nonblocking(fd_, true); e != 0) return e;
  int result = os::start_connect(fd_, peer);
  if (result == wsa::kEINPROGRESS) {
    result = os::wait_ready(fd_, os::Readiness::Connect, deadline);
    // Readiness only says that the attempt has ended; whether it succeeded must be asked
    // separately.
    if (result == 0) result = os::connect_outcome(fd_);
  }
  // Runs after a failed or timed-out attempt as well, and its own error is returned only if
  // connecting succeeded, so the earlier cause is not hidden.
  if (const int e = os::set_nonblocking(fd_, false); e != 0 && result == 0) result = e;
  return result;
}

int StreamSocket::send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds bound) {
  if (!is_open()) return wsa::kENOTSOCK;
  const auto deadline = StreamClock::now() + bound;
  std::size_t done = 0;
  // Empty data returns 0 without waiting. On an error, bytes already sent are not reported to the
  // caller.
  while (done < data.size()) {
    if (const int e = os::wait_ready(fd_, os::Readiness::Write, deadline); e != 0) return e;
    std::size_t sent = 0;
    const int e = os::send_some(fd_, data.subspan(done), sent);
    // The socket may no longer take data despite the wait; going round again waits only for what
    // is left of the bound.
    if (e == wsa::kEWOULDBLOCK) continue;
    if (e != 0) return e;
    done += sent;
  }
  return 0;
}

int StreamSocket::send_all(std::string_view text, std::chrono::milliseconds bound) {
  return send_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  bound);
}

int StreamSocket::receive(std::span<char> buffer, std::chrono::milliseconds bound, std::size_t* received) {
  if (received != nullptr) *received = 0;
  if (!is_open()) return wsa::kENOTSOCK;
  if (buffer.empty()) return wsa::kEINVAL;
  const auto deadline = StreamClock::now() + bound;
  for (;;) {
    if (const int e = os::wait_ready(fd_, os::Readiness::Read, deadline); e != 0) return e;
    std::size_t n = 0;
    const int e = os::receive_some(fd_, buffer, n);
    if (e == wsa::kEWOULDBLOCK) continue;
    if (e != 0) return e;
    // One successful read ends the call, so the buffer may be only partly filled.
    if (received != nullptr) *received = n;
    return 0;
  }
}

void StreamSocket::close() {
  if (fd_ != kNoSocket) {
    os::close_socket(fd_);
    // Makes a second close, such as the destructor's, do nothing.
    fd_ = kNoSocket;
  }
}

}  // namespace platform
