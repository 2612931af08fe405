// A small scripted device on 127.0.0.1 for the channel tests: it accepts connections one after
// the other, reads each request (up to its blank line), records it and then does what the
// script says for that request: answer with a text (whole, or in pieces with pauses between),
// answer late (one request behind), close the connection, or stay silent.
#pragma once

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
    if (!listener_.ok() || !listener_.listen(4) || !stop_.ok()) {
      listener_.close();
      return;
    }
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackPeer() { stop(); }

  // Ends the peer: closes whatever connection is open and joins the thread.
  void stop() {
    if (thread_.joinable()) {
      stop_.notify();
      thread_.join();
    }
    listener_.close();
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
    return changed_.wait_for(lock, bound, [&] { return sends_ >= count; });
  }
  // Waits until the peer has received `count` requests in all; false after the bound.
  bool wait_received(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : received()) out.push_back(r.request);
    return out;
  }

 private:
  // No wait of the peer lasts longer than this.
  static constexpr std::chrono::milliseconds kBound{10000};

  // Waits for `fd` to be readable; false when stopped or after the bound.
  bool wait_readable(loopback::Socket fd) { return loopback::wait_any_readable({fd, stop_.fd()}, kBound) == 0; }

  // Reads one request: up to and including the first blank line. False when the client closed
  // the connection, the peer was stopped or the bound ran out.
  bool read_request(loopback::Socket fd, std::string& pending, std::string& request) {
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return true;
      }
      if (!wait_readable(fd)) return false;
      char buf[4096];
      const long n = loopback::receive(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void run() {
    for (int index = 0; index < static_cast<int>(script_.size()); ++index) {
      if (!wait_readable(listener_.fd())) return;
      loopback::Fd connection = listener_.accept();
      if (!connection.valid()) return;
      serve(index, connection);
    }
  }

  bool send_text(loopback::Socket fd, const std::string& text) {
    const bool sent = loopback::send_all(fd, text);
    {
      std::lock_guard lock(mutex_);
      ++sends_;
    }
    changed_.notify_all();
    return sent;
  }

  // Sends the pieces with the pause between them; false when the client has gone or the peer
  // was stopped.
  bool send_pieces(loopback::Socket fd, const Step& s) {
    for (std::size_t i = 0; i < s.pieces.size(); ++i) {
      // The pause is the scripted device's behaviour; a stop ends it early.
      if (i > 0 && loopback::wait_readable(stop_.fd(), s.pause)) return false;
      if (!send_text(fd, s.pieces[i])) return false;
    }
    return true;
  }

  void serve(int index, loopback::Fd& connection) {
    const loopback::Socket fd = connection.get();
    std::string pending;
    std::size_t step = 0;
    std::string request;
    std::optional<std::string> behind;  // the answer held back by a Late step
    while (read_request(fd, pending, request)) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back({index, request});
      }
      changed_.notify_all();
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
        case Step::Kind::Reset: loopback::close_with_reset(connection); return;
        case Step::Kind::Silent: {
          // Hold the connection without answering until the client goes or the test ends.
          char c;
          while (wait_readable(fd) && loopback::receive(fd, &c, 1) > 0) {
          }
          return;
        }
      }
    }
  }

  std::vector<ConnectionScript> script_;
  loopback::Listener listener_;
  loopback::Wakeup stop_;  // notified once, by stop()
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a send made, a request received
  int sends_ = 0;
  std::vector<Received> received_;
};

}  // namespace setup_test
