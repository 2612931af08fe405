// A tiny blocking TCP client for driving the simulator in tests. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/crypto.h"

namespace simtest {

constexpr int kWaitMs = 5000;

class Client {
 public:
  Client() = default;
  Client(const std::string& addr, std::uint16_t port) { connect(addr, port); }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connect(const std::string& addr, std::uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close();
      return false;
    }
    return true;
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t r = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (r <= 0) return false;
      off += static_cast<std::size_t>(r);
    }
    return true;
  }

  // One receive of at most `max` bytes, as a client that reads each reply with one call.
  // Empty on close, error or time-out; *status tells which (1 data, 0 closed, -1 error, -2 timeout).
  std::string recv_once(std::size_t max = 4096, int timeout_ms = kWaitMs, int* status = nullptr) {
    std::string buf(max, '\0');
    int st = wait_readable(timeout_ms);
    if (st == 1) {
      ssize_t r = ::recv(fd_, buf.data(), max, 0);
      st = r > 0 ? 1 : r == 0 ? 0 : -1;
      buf.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    } else {
      buf.clear();
    }
    if (status) *status = st;
    return buf;
  }

  // Exactly n bytes, or fewer when the peer closes / fails / the wait runs out.
  std::string recv_exact(std::size_t n, int timeout_ms = kWaitMs) {
    std::string out;
    while (out.size() < n) {
      int st = 0;
      std::string part = recv_once(n - out.size(), timeout_ms, &st);
      if (st != 1) break;
      out += part;
    }
    return out;
  }

  // Everything until the peer closes (bounded); *closed tells whether it did.
  std::string recv_all(int timeout_ms = kWaitMs, bool* closed = nullptr, int* last_status = nullptr) {
    std::string out;
    int st = 1;
    while (st == 1) out += recv_once(65536, timeout_ms, &st);
    if (closed) *closed = st == 0;
    if (last_status) *last_status = st;
    return out;
  }

  // Reads the reply to an RTSP request: head, then as many body bytes as Content-Length says.
  std::string recv_rtsp(int timeout_ms = kWaitMs) {
    std::string out;
    for (;;) {
      auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t need = end + 4;
        auto cl = out.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) need += std::stoul(out.substr(cl + 16));
        if (out.size() >= need) return out;
      }
      int st = 0;
      std::string part = recv_once(4096, timeout_ms, &st);
      if (st != 1) return out;
      out += part;
    }
  }

  // 1 readable (or closed), 0 would time out, -2 time-out.
  int wait_readable(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    return r > 0 ? 1 : -2;
  }
  bool has_data_now() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

using crypto::md5_hex;
using crypto::sha256_hex;

// A port that is free on addr right now (bound and released at once).
inline std::uint16_t free_port(const std::string& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace simtest
