/*
 * Imitates an event-select socket with a nested epoll set holding the socket and signal_. A waiter
 * polls epoll_fd_; try_consume() then harvests socket readiness into record_, and enumerate()
 * hands the events out. signal_ keeps the set readable while events wait. read_armed_ and
 * write_armed_ say which readiness may still become an event, and update_interest_locked() turns
 * them into the epoll registration. The usual order is open() or adopt_connected(),
 * select_events(), then connect() if needed. mutex_ guards this state and is not recursive; the
 * _locked helpers expect it held.
 */
#include "platform/net_event_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "platform/common/net_event_address.h"
#include "platform/common/net_event_record.h"
#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {
namespace {

// Stored with each epoll registration, so that a harvest can tell its two sources apart.
constexpr std::uint32_t kTagSignal = 1;
constexpr std::uint32_t kTagSocket = 2;

int socket_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a pending error can be fetched only once.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Errors of a connection attempt that the event-select interface reports through FD_CONNECT
// rather than from the connect call itself.
bool is_connect_outcome(int system_error) {
  switch (system_error) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ENETDOWN:
    case ECONNRESET:
    case ECONNABORTED: return true;
    default: return false;
  }
}

// Writability of a descriptor, as a Waitable for wait_any.
class WritableDescriptor final : public Waitable {
 public:
  explicit WritableDescriptor(int fd) : fd_(fd) {}
  int wait_descriptor() const override { return fd_; }
  Interest wait_interest() const override { return Interest::Writable; }
  // Nothing is used up by waiting; the next sendmsg finds out whether there is still room.
  bool try_consume() override { return true; }

 private:
  int fd_;
};

}  // namespace

NetEventSocket::NetEventSocket()
    : epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)), record_(std::make_unique<NetEventRecord>()) {
  if (epoll_fd_ < 0) throw std::runtime_error("epoll_create1 failed");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = kTagSignal;
  // A constructor that throws runs no destructor, so the epoll descriptor has to be closed by hand
  // here.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, signal_.wait_descriptor(), &ev) != 0) {
    ::close(epoll_fd_);
    throw std::runtime_error("epoll_ctl failed");
  }
}

NetEventSocket::~NetEventSocket() {
  close();
  ::close(epoll_fd_);
}

int NetEventSocket::open() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return wsa::kEISCONN;
  if (!SocketLayer::started()) return wsa::kNOTINITIALISED;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return wsa::last_error();
  fd_ = fd;
  record_->restart(NetEventRecord::Start::Unconnected);
  read_armed_ = write_armed_ = false;
  registered_ = 0;
  signal_.reset();
  return 0;
}

int NetEventSocket::adopt_connected(NativeSocket descriptor) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return wsa::kEISCONN;
  if (descriptor < 0) return wsa::kENOTSOCK;
  const int flags = ::fcntl(descriptor, F_GETFL);
  // Until fd_ is set the descriptor still belongs to the caller, so a failure here leaves it open.
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return wsa::last_error();
  fd_ = descriptor;
  record_->restart(NetEventRecord::Start::Connected);
  // The connection exists already, so both kinds of readiness may be reported at once. The socket
  // joins the epoll set at the next interest update, such as the one in select_events().
  read_armed_ = write_armed_ = true;
  registered_ = 0;
  signal_.reset();
  return 0;
}

bool NetEventSocket::is_open() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

unsigned long NetEventSocket::handle_value() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 ? static_cast<unsigned long>(fd_) : 0;
}

int NetEventSocket::bind(const char* address, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return wsa::kENOTSOCK;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const std::optional<std::uint32_t> local_ip = local_address(address);
  if (!local_ip) return wsa::kEADDRNOTAVAIL;
  local.sin_addr.s_addr = htonl(*local_ip);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return wsa::last_error();
  return 0;
}

void NetEventSocket::select_events(unsigned mask) {
  std::lock_guard lock(mutex_);
  record_->select(mask);
  update_interest_locked();
}

int NetEventSocket::connect(const char* address, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return wsa::kENOTSOCK;
  // The record knows whether an attempt is under way or the socket is connected, and supplies the
  // matching error.
  if (const int refusal = record_->connect_refusal(); refusal != 0) return refusal;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  const std::optional<std::uint32_t> peer_ip = peer_address(address);
  if (!peer_ip) return wsa::kEADDRNOTAVAIL;
  peer.sin_addr.s_addr = htonl(*peer_ip);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    // Decided at once (common on loopback): reported as FD_CONNECT all the same.
    read_armed_ = write_armed_ = true;
    signal_locked(record_->connect_outcome(0));
    update_interest_locked();
    return wsa::kEWOULDBLOCK;
  }
  const int error = errno;
  // An interrupted connect carries on in the background, so EINTR counts as under way too.
  if (error == EINPROGRESS || error == EINTR) {
    record_->connect_started();
    update_interest_locked();
    return wsa::kEWOULDBLOCK;
  }
  // The caller waits for FD_CONNECT in this case as well, so the failure is recorded as an event
  // and the call reports only "under way".
  if (is_connect_outcome(error)) {
    signal_locked(record_->connect_outcome(wsa::from_errno(error)));
    return wsa::kEWOULDBLOCK;
  }
  return wsa::from_errno(error);
}

int NetEventSocket::poll_writable(std::chrono::microseconds bound, bool& writable) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    // Only the descriptor is copied under the lock; polling with mutex_ held would stall the other
    // methods for the whole bound.
    fd = fd_;
  }
  writable = false;
  if (fd < 0) return wsa::kENOTSOCK;
  pollfd p{fd, POLLOUT, 0};
  const long long us = std::max<long long>(bound.count(), 0);
  // 1500000 microseconds become 1 s and 500000000 ns; a negative bound counts as zero.
  const timespec timeout{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  const int n = ::ppoll(&p, 1, &timeout, nullptr);
  if (n < 0) return wsa::last_error();
  writable = n == 1 && (p.revents & POLLOUT) != 0;
  return 0;
}

int NetEventSocket::enumerate(NetworkEvents& out) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return wsa::kENOTSOCK;
  // Picks up readiness that no waiter has harvested yet, so enumerating without a wait works too.
  harvest_locked();
  out = record_->take();
  // Nothing is left to announce once the record is emptied; a set signal_ would wake the next wait
  // for no event.
  signal_.reset();
  return 0;
}

int NetEventSocket::receive(void* buffer, std::size_t length, std::size_t& received) {
  std::lock_guard lock(mutex_);
  received = 0;
  if (fd_ < 0) return wsa::kENOTSOCK;
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, length, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? wsa::last_error() : 0;
  // A read makes FD_READ recordable again; it is recorded at once if data is left behind.
  if (!read_armed_) {
    // A recorded FD_READ disarmed reading. Epoll is level-triggered here, so bytes left behind
    // show up at the next harvest without new data arriving.
    read_armed_ = true;
    update_interest_locked();
  }
  if (n < 0) {
    record_->connection_error(error);  // kept if it ends the connection
    return error;
  }
  received = static_cast<std::size_t>(n);
  return 0;
}

int NetEventSocket::send_gather(std::span<const ConstBuffer> pieces, Event& abort,
                                std::optional<std::chrono::milliseconds> stall_bound) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    // The send runs without the lock so that another thread can receive and enumerate meanwhile.
    // The descriptor must stay open until it returns.
    fd = fd_;
  }
  if (fd < 0) return wsa::kENOTSOCK;
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  // Empty pieces must go: the stepping below needs left > 0, so one at the end would never be
  // passed and the outer loop would not finish.
  for (const ConstBuffer& piece : pieces)
    if (piece.size != 0) iov.push_back(iovec{const_cast<void*>(piece.data), piece.size});

  auto not_completed = [this](int code) {
    // The socket is to be reported writable again, as after a send that could not proceed.
    std::lock_guard lock(mutex_);
    // Arming makes sense only on a live connection; after its end no FD_WRITE is due.
    if (record_->live()) {
      write_armed_ = true;
      update_interest_locked();
    }
    return code;
  };

  std::size_t next = 0;
  while (next < iov.size()) {
    msghdr message{};
    message.msg_iov = &iov[next];
    // The system takes at most IOV_MAX pieces per call; the rest follow in later rounds.
    message.msg_iovlen = std::min<std::size_t>(iov.size() - next, IOV_MAX);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      std::size_t left = static_cast<std::size_t>(n);
      // Steps past what was accepted. With pieces of 10 and 20 bytes and n = 15, the first is
      // skipped and the second starts 5 bytes further on with 15 left.
      while (left > 0 && next < iov.size()) {
        if (left >= iov[next].iov_len) {
          left -= iov[next].iov_len;
          ++next;
        } else {
          iov[next].iov_base = static_cast<char*>(iov[next].iov_base) + left;
          iov[next].iov_len -= left;
          left = 0;
        }
      }
      continue;
    }
    if (errno == EINTR) continue;
    const int error = wsa::last_error();
    if (error != wsa::kEWOULDBLOCK) {
      std::lock_guard lock(mutex_);
      record_->connection_error(error);
      return error;
    }
    WritableDescriptor writable(fd);
    Waitable* objects[] = {&abort, &writable};
    // The bound starts afresh at each wait, so it limits a spell without progress, not the whole
    // send.
    const WaitResult r = wait_any(objects, stall_bound);
    if (r.kind == WaitResult::Kind::TimedOut) return not_completed(wsa::kETIMEDOUT);
    if (r.kind == WaitResult::Kind::Failed) return wsa::from_errno(r.error);
    // abort stands first in the array, so it wins when the socket turns writable at the same
    // moment.
    if (r.index == 0) return not_completed(wsa::kIoIncomplete);
  }
  return 0;
}

void NetEventSocket::abort_stream() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  // Recorded after the shutdown, which ends only the sending side: bytes already accepted still go
  // out before the end of the stream.
  signal_locked(record_->abort());
  update_interest_locked();
}

int NetEventSocket::close() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return wsa::kENOTSOCK;
  // Taken out of the set while fd_ is still valid. A registration follows the open file, not the
  // number, and would survive the close if a duplicate descriptor existed.
  if (registered_ != 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
  registered_ = 0;
  const int rc = ::close(fd_);
  const int error = rc != 0 ? wsa::last_error() : 0;
  fd_ = -1;
  record_->restart(NetEventRecord::Start::Unconnected);
  read_armed_ = write_armed_ = false;
  signal_.reset();
  return error;
}

// Despite the name nothing is used up: the object stays signalled until enumerate(). False tells
// wait_any that the readiness gave no event and the wait goes on.
bool NetEventSocket::try_consume() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) harvest_locked();
  return record_->waiting();
}

void NetEventSocket::signal_locked(bool recorded) {
  if (recorded) signal_.set();
}

bool NetEventSocket::data_waiting_locked() const {
  int waiting = 0;
  return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

// Turns what the system reports about the socket into recorded events.
void NetEventSocket::harvest_locked() {
  if (registered_ == 0) return;
  epoll_event events[4];
  const int n = ::epoll_wait(epoll_fd_, events, 4, 0);
  for (int i = 0; i < n; ++i) {
    // The signal_ entry exists only to wake waiters; its events are in the record already.
    if (events[i].data.u32 != kTagSocket) continue;
    const std::uint32_t ready = events[i].events;
    if (record_->connecting()) {
      // Readiness during an attempt means it is decided, and SO_ERROR holds the outcome, 0 for
      // success.
      const int error = socket_error(fd_);
      signal_locked(record_->connect_outcome(error != 0 ? wsa::from_errno(error) : 0));
      if (error == 0) {
        // The first writability comes with the connection.
        read_armed_ = true;
        // If the socket is writable already, FD_WRITE is recorded right here and must not be armed
        // for a second time.
        write_armed_ = (ready & EPOLLOUT) == 0;
        if ((ready & EPOLLOUT) != 0) signal_locked(record_->record(net_event::kWriteBit, 0));
      }
      continue;
    }
    if (!record_->live()) continue;
    if (write_armed_ && (ready & EPOLLOUT) != 0) {
      // Disarmed until a send fails to complete; an idle socket is nearly always writable and
      // would report it endlessly.
      write_armed_ = false;
      signal_locked(record_->record(net_event::kWriteBit, 0));
    }
    // EPOLLIN also comes at the end of the stream, where no bytes wait. Asking for the byte count
    // leaves that case to FD_CLOSE below.
    if (read_armed_ && (ready & EPOLLIN) != 0 && data_waiting_locked()) {
      read_armed_ = false;
      signal_locked(record_->record(net_event::kReadBit, 0));
    }
    if ((ready & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      const int error = socket_error(fd_);
      signal_locked(record_->close(error != 0 ? wsa::from_errno(error) : 0));
    }
  }
  update_interest_locked();
}

// Registers the socket for exactly the readiness that can still turn into an event, so that a
// waiter never wakes for nothing (an unconnected or closed socket is not watched at all).
void NetEventSocket::update_interest_locked() {
  std::uint32_t want = 0;
  if (fd_ >= 0 && record_->selected(net_event::kAll)) {
    if (record_->connecting()) {
      // Errors and hang-ups need no bit of their own, since epoll reports them regardless, so a
      // failed attempt wakes the waiter too.
      want = EPOLLOUT;
    } else if (record_->live()) {
      // Right after adopt_connected() and select_events() all three bits are set; once FD_WRITE is
      // recorded EPOLLOUT drops out, and EPOLLIN does the same between FD_READ and the next
      // receive().
      want = EPOLLRDHUP;
      if (read_armed_) want |= EPOLLIN;
      if (write_armed_) want |= EPOLLOUT;
    }
  }
  if (want == registered_) return;
  if (want == 0) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
  } else {
    epoll_event ev{};
    ev.events = want;
    ev.data.u32 = kTagSocket;
    ::epoll_ctl(epoll_fd_, registered_ == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd_, &ev);
  }
  // Kept in step with the epoll set, since it decides between adding, modifying and removing next
  // time and tells close() whether to deregister.
  registered_ = want;
}

}  // namespace platform
