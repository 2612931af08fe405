// A small scripted device on 127.0.0.1 for the channel tests: it accepts connections one after
// the other, reads each request (up to its blank line), records it and then does what the
// script says for that request: answer with a text (whole, or in pieces with pauses between),
// answer late (one request behind), close the connection, or stay silent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/loopback.h"

namespace setup_test {

struct Step {
  enum class Kind { Reply, Late, Close, Reset, Silent };
  Kind kind = Kind::Reply;
  std::string text;                   // for Reply and Late
  std::vector<std::string> pieces;    // for Reply in pieces: sent one after the other...
  std::chrono::milliseconds pause{};  // ...this long apart
  static Step reply(std::string t) { return {Kind::Reply, std::move(t), {}, {}}; }
  static Step in_pieces(std::vector<std::string> p, std::chrono::milliseconds pause) {
    return {Kind::Reply, {}, std::move(p), pause};
  }
  // No answer now: this text goes out when the next request arrives, as its answer, and every
  // later answer of the connection goes out one request behind.
  static Step late(std::string t) { return {Kind::Late, std::move(t), {}, {}}; }
  static Step close() { return {Kind::Close, {}, {}, {}}; }  // orderly close (FIN)
  static Step reset() { return {Kind::Reset, {}, {}, {}}; }  // abortive close (RST)
  static Step silent() { return {Kind::Silent, {}, {}, {}}; }
};

// One accepted connection: the steps for its requests, in order. Requests beyond the script
// are recorded and the connection is closed.
using ConnectionScript = std::vector<Step>;

struct Received {
  int connection;       // 0 for the first accepted connection
  std::string request;  // the request's bytes exactly
};

class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::vector<ConnectionScript> script) : script_(std::move(script)) {
    if (!listener_.ok() || !listener_.listen(4)) {
      listener_.close();
      return;
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackPeer() { stop(); }

  // Ends the peer: closes whatever connection is open and joins the thread.
  void stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    listener_.close();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
  }

  bool ok() const { return listener_.ok(); }
  std::uint16_t port() const { return listener_.port(); }
  std::string port_text() const { return listener_.port_text(); }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until the peer has made `count` sends in all (a reply in pieces makes one per piece);
  // false after the bound.
  bool wait_sent(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return sent_cv_.wait_for(lock, bound, [&] { return sends_ >= count; });
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : received()) out.push_back(r.request);
    return out;
  }

 private:
  static constexpr int kBoundMs = 10000;  // no wait of the peer lasts longer than this

  // Waits for `fd` to be readable; false when stopped or after the bound.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int n = ::poll(p, 2, kBoundMs);
    return n > 0 && (p[1].revents & POLLIN) == 0 && p[0].revents != 0;
  }

  // Reads one request: up to and including the first blank line. False when the client closed
  // the connection, the peer was stopped or the bound ran out.
  bool read_request(int fd, std::string& pending, std::string& request) {
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return true;
      }
      if (!wait_readable(fd)) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void run() {
    for (int index = 0; index < static_cast<int>(script_.size()); ++index) {
      if (!wait_readable(listener_.fd())) return;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve(index, fd);
      ::close(fd);
    }
  }

  bool send_text(int fd, const std::string& text) {
    const bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    {
      std::lock_guard lock(mutex_);
      ++sends_;
    }
    sent_cv_.notify_all();
    return sent;
  }

  // Sends the pieces with the pause between them; false when the client has gone or the peer
  // was stopped.
  bool send_pieces(int fd, const Step& s) {
    for (std::size_t i = 0; i < s.pieces.size(); ++i) {
      if (i > 0) {
        // The pause is the scripted device's behaviour; a stop ends it early.
        pollfd p{stop_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(s.pause.count())) != 0) return false;
      }
      if (!send_text(fd, s.pieces[i])) return false;
    }
    return true;
  }

  void serve(int index, int fd) {
    std::string pending;
    std::size_t step = 0;
    std::string request;
    std::optional<std::string> behind;  // the answer held back by a Late step
    while (read_request(fd, pending, request)) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back({index, request});
      }
      if (step >= script_[index].size()) return;
      const Step& s = script_[index][step++];
      if (behind && (s.kind == Step::Kind::Reply || s.kind == Step::Kind::Late)) {
        if (!send_text(fd, *behind)) return;
        behind = s.text;
        continue;
      }
      switch (s.kind) {
        case Step::Kind::Reply:
          if (!(s.pieces.empty() ? send_text(fd, s.text) : send_pieces(fd, s))) return;
          break;
        case Step::Kind::Late: behind = s.text; break;
        case Step::Kind::Close: return;
        case Step::Kind::Reset: {
          const linger l{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          return;
        }
        case Step::Kind::Silent: {
          // Hold the connection without answering until the client goes or the test ends.
          char c;
          while (wait_readable(fd) && ::recv(fd, &c, 1, 0) > 0) {
          }
          return;
        }
      }
    }
  }

  std::vector<ConnectionScript> script_;
  loopback::Listener listener_;
  int stop_fd_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable sent_cv_;
  int sends_ = 0;
  std::vector<Received> received_;
};

}  // namespace setup_test
