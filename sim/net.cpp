/*
 * Runs a TCP service with one accept thread and one worker thread per connection, all woken by a
 * single descriptor. TcpService::start opens the listener and an eventfd; a worker wraps its
 * accepted socket in a Conn and runs the handler on it. stop writes to the eventfd once and
 * nothing reads it back, so it stays readable and ends every later poll on it too. Socket calls do
 * not block; waiting happens in poll, next to that descriptor. Threads are joined before the
 * shared descriptors are closed.
 */
#include "sim/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>

namespace devsim {

namespace {

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits for `events` on fd or for the stop descriptor. 1 ready, 0 timeout, -1 stop, -2 error.
int wait_fd(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  // A fixed deadline keeps signals from stretching the wait: with 500 ms, an interruption after
  // 200 ms leads to a second poll of about 300 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left < 0) left = 0;
    int r = ::poll(p, 2, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    // Stop wins when both descriptors are set. Readiness below includes POLLERR and POLLHUP, so
    // the caller's next recv or send is what reports the actual failure.
    if (p[1].revents) return -1;
    if (r == 0) return 0;
    if (p[0].revents) return 1;
  }
}

}  // namespace

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

bool Conn::stopping() const {
  pollfd p{stop_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

long Conn::read_some(void* buf, std::size_t n, int timeout_ms) {
  if (fd_ < 0) return kReadError;
  for (;;) {
    // Trying recv before waiting hands over bytes that have already arrived even while the service
    // is stopping; the stop is noticed once there is nothing left to read.
    ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<long>(r);
    if (r == 0) return kReadClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kReadError;
    int w = wait_fd(fd_, POLLIN, stop_fd_, timeout_ms);
    if (w == 0) return kReadTimeout;
    if (w == -1) return kReadStopped;
    if (w < 0) return kReadError;
  }
}

long Conn::read_exact(void* buf, std::size_t n, int timeout_ms, std::size_t* got) {
  std::size_t have = 0;
  auto* p = static_cast<char*>(buf);
  while (have < n) {
    long r = read_some(p + have, n - have, timeout_ms);
    if (r <= 0) {
      // Lets the caller tell a close between messages from one inside a message: if 10 bytes are
      // wanted and the peer closes after 4, the result is kReadClosed and *got is 4.
      if (got) *got = have;
      return r;
    }
    have += static_cast<std::size_t>(r);
  }
  if (got) *got = have;
  return static_cast<long>(n);
}

bool Conn::send_all(const void* data, std::size_t n) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the whole process.
    ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The peer does not read: wait for room, but never for ever.
    if (wait_fd(fd_, POLLOUT, stop_fd_, 30000) != 1) return false;
  }
  return true;
}

bool Conn::pause(int ms) {
  if (ms <= 0) return !stopping();
  pollfd p{stop_fd_, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

void Conn::wait_peer_close(int timeout_ms) {
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    long r = read_some(buf, sizeof buf, static_cast<int>(left));
    if (r <= 0) return;
  }
}

void Conn::finish(int drain_ms) {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  // Closing with unread input can make the kernel send a reset, and the peer may then lose a reply
  // it has not read yet. Draining first avoids that.
  wait_peer_close(drain_ms);
  ::close(fd_);
  fd_ = -1;
}

void Conn::half_close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Conn::reset() {
  if (fd_ < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd_);
  fd_ = -1;
}

void Conn::set_recv_buffer(int bytes) {
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool TcpService::start(const std::string& addr, int port, Handler handler, int max_connections,
                       std::atomic<std::uint64_t>* next_id, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
    return false;
  };
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return fail("bad port");
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    errno = EINVAL;
    return fail("bad address");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  if (::listen(listen_fd_, 64) != 0) return fail("listen");
  socklen_t len = sizeof sa;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail("getsockname");
  port_ = ntohs(sa.sin_port);
  // A connection can vanish between poll and accept4. With a blocking listener the accept thread
  // would then hang where stop cannot wake it.
  set_nonblocking(listen_fd_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return fail("eventfd");
  handler_ = std::move(handler);
  max_connections_ = max_connections > 0 ? max_connections : 1;
  next_id_ = next_id;
  accept_thread_ = std::thread([this] { accept_loop(); });
  return true;
}

void TcpService::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (p[1].revents) break;
    reap(false);
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counted before the cap is checked, so a refused connection uses up a number too.
    std::uint64_t id = next_id_ ? ++*next_id_ : 0;
    std::unique_lock<std::mutex> lock(workers_mutex_);
    if (static_cast<int>(workers_.size()) >= max_connections_) {
      lock.unlock();
      ::close(fd);
      if (refused_) refused_(id);
      continue;
    }
    auto w = std::make_unique<Worker>();
    Worker* raw = w.get();
    int stop_fd = stop_fd_;
    Handler* h = &handler_;
    raw->thread = std::thread([raw, fd, stop_fd, id, h] {
      {
        // The inner scope destroys the Conn, closing its socket, before done is set, so a worker
        // that reports done no longer holds a connection.
        Conn conn(fd, stop_fd, id);
        (*h)(conn);
      }
      raw->done.store(true);
    });
    workers_.push_back(std::move(w));
  }
}

void TcpService::reap(bool all) {
  // Workers are moved here so that the joins run without the lock. The list also keeps each Worker
  // alive until its thread has ended, since that thread still writes to done.
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w->thread.join();
}

void TcpService::stop() {
  if (stop_fd_ >= 0) {
    std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) {
      // The counter cannot overflow here; a failed write leaves poll to its one-second tick.
    }
  }
  // Once the accept thread is gone no worker can be added, so reap(true) gets them all. The
  // descriptors are closed after both steps because the threads poll them until they end.
  if (accept_thread_.joinable()) accept_thread_.join();
  reap(true);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  listen_fd_ = stop_fd_ = -1;
  port_ = 0;
}

}  // namespace devsim
