// Loopback peers, a capture of the debugger output and a recording owner for the engine tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"
#include "platform/socket_layer.h"

namespace enginetest {

using namespace std::chrono_literals;

// Starts the socket layer for the lifetime of the object.
struct SocketLayerScope {
  SocketLayerScope() { platform::SocketLayer::start(0x0202, nullptr); }
  ~SocketLayerScope() { platform::SocketLayer::stop(); }
};

inline bool wait_fd(int fd, short events, std::chrono::milliseconds bound) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
}

// One accepted connection, seen from the device's side.
class PeerConnection {
 public:
  PeerConnection() = default;
  explicit PeerConnection(int fd) : fd_(fd) {}
  PeerConnection(PeerConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PeerConnection& operator=(PeerConnection&& other) noexcept {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  ~PeerConnection() { close(); }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads exactly n bytes within the bound (for the whole read); false when they do not come.
  bool recv_exact(std::size_t n, std::string& out, std::chrono::milliseconds bound = 10s) {
    out.resize(n);
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (have < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_fd(fd_, POLLIN, left)) return false;
      const ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }
  // True when the other side closed (end of stream) within the bound; data before it is skipped.
  bool wait_closed(std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char scratch[65536];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_fd(fd_, POLLIN, left)) return false;
      const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
    }
  }
  // Closes with a reset instead of a graceful close.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port the system picked.
class Listener {
 public:
  explicit Listener(bool listen_now = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listen_now) ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  PeerConnection accept(std::chrono::milliseconds bound = 5s) {
    if (!wait_fd(fd_, POLLIN, bound)) return PeerConnection();
    return PeerConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Collects every text of the debugger output while it lives.
class DebugCapture {
 public:
  DebugCapture() {
    platform::set_debug_sink([this](std::string_view text) {
      {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
      }
      changed_.notify_all();
    });
  }
  ~DebugCapture() { platform::set_debug_sink({}); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool contains(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (const std::string& t : texts_)
      if (t == text) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
  }
  // Waits (bounded) until the text has been written.
  bool wait_for(const std::string& text, std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      for (const std::string& t : texts_)
        if (t == text) return true;
      return false;
    });
  }
  // True when a text begins with `head`, ends with `tail` and has only upper-case hex digits
  // (at least one) between them.
  bool contains_hex_between(const std::string& head, const std::string& tail) {
    std::lock_guard lock(mutex_);
    for (const std::string& t : texts_) {
      if (t.size() <= head.size() + tail.size() || t.compare(0, head.size(), head) != 0 ||
          t.compare(t.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      const std::string middle = t.substr(head.size(), t.size() - head.size() - tail.size());
      if (middle.find_first_not_of("0123456789ABCDEF") == std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

inline std::string header_for(int payload_length) {
  std::string h(16, '\0');
  std::memcpy(h.data(), "DOOFTEN", 7);
  const std::string digits = std::to_string(payload_length + 16);
  std::memcpy(h.data() + 8, digits.data(), digits.size());
  return h;
}

inline std::string packet(std::string_view payload) {
  return header_for(static_cast<int>(payload.size())) + std::string(payload);
}

}  // namespace enginetest
