// Loopback peers, a capture of the debugger output and a recording owner for the engine tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/socket_layer.h"
#include "tests/common/loopback.h"

namespace enginetest {

using namespace std::chrono_literals;

// Starts the socket layer for the lifetime of the object.
struct SocketLayerScope {
  SocketLayerScope() { platform::SocketLayer::start(0x0202, nullptr); }
  ~SocketLayerScope() { platform::SocketLayer::stop(); }
};

// One accepted connection, seen from the device's side.
class PeerConnection {
 public:
  PeerConnection() = default;
  explicit PeerConnection(loopback::Fd end) : end_(std::move(end)) {}

  bool valid() const { return end_.valid(); }
  loopback::Socket fd() const { return end_.get(); }

  bool send_all(std::string_view bytes) { return loopback::send_all(end_.get(), bytes); }
  // Reads exactly n bytes within the bound (for the whole read); false when they do not come.
  bool recv_exact(std::size_t n, std::string& out, std::chrono::milliseconds bound = 10s) {
    out.resize(n);
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (have < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !loopback::wait_readable(end_.get(), left)) return false;
      const long got = loopback::receive(end_.get(), out.data() + have, n - have);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }
  // True when the other side closed (end of stream or reset) within the bound; data before it
  // is skipped.
  bool wait_closed(std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char scratch[65536];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !loopback::wait_readable(end_.get(), left)) return false;
      const long got = loopback::receive(end_.get(), scratch, sizeof scratch);
      if (got == 0) return true;
      if (got < 0) return loopback::connection_was_reset();
    }
  }
  // Ends this side's sending (the other side reads the end of the stream) and keeps reading.
  bool shutdown_send() { return loopback::shutdown_send(end_.get()); }
  // Closes with a reset instead of a graceful close.
  void reset() { loopback::close_with_reset(end_); }
  void close() { end_.reset(); }

 private:
  loopback::Fd end_;
};

// A socket on 127.0.0.1 with a port the system picked, listening unless asked not to (bound
// only, it refuses connections).
class Listener {
 public:
  explicit Listener(bool listen_now = true) {
    if (listen_now) listener_.listen(8);
  }

  std::uint16_t port() const { return listener_.port(); }
  PeerConnection accept(std::chrono::milliseconds bound = 5s) {
    if (!loopback::wait_readable(listener_.fd(), bound)) return PeerConnection();
    return PeerConnection(listener_.accept());
  }

 private:
  loopback::Listener listener_;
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

// n bytes in a pattern that shows where a cut or a shift happened.
inline std::string pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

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
