// Small TCP helpers for the simulator: a listening service with one thread per connection, and
// a connection whose every wait is bounded and ends early when its service stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace devsim {

// Result of a read: bytes (> 0), or one of these.
enum : long {
  kReadClosed = 0,    // the peer closed
  kReadError = -1,    // the connection failed (reset, ...)
  kReadTimeout = -2,  // nothing arrived in time
  kReadStopped = -3,  // the service is stopping
};

class Conn {
 public:
  Conn(int fd, int stop_fd, std::uint64_t id) : fd_(fd), stop_fd_(stop_fd), id_(id) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  std::uint64_t id() const { return id_; }
  int fd() const { return fd_; }

  // Up to n bytes, waiting at most timeout_ms for the first.
  long read_some(void* buf, std::size_t n, int timeout_ms);
  // Exactly n bytes (each wait bounded by timeout_ms); returns n or a kRead* code, with the
  // number of bytes read so far in *got.
  long read_exact(void* buf, std::size_t n, int timeout_ms, std::size_t* got = nullptr);
  // Sends everything; one send() call when the socket takes it whole (small replies always).
  bool send_all(const void* data, std::size_t n);
  bool send_all(const std::string& s) { return send_all(s.data(), s.size()); }
  // Waits for ms or until the service stops; false when it stops.
  bool pause(int ms);
  // Waits until the peer closes, the service stops or timeout_ms passes, discarding input.
  void wait_peer_close(int timeout_ms);
  // Ends our side cleanly: shutdown for writing, read until the peer closes (bounded), close.
  void finish(int drain_ms = 2000);
  // Shuts our sending side only: the peer sees the end of the stream, we can still read.
  void half_close();
  // Abortive close: the peer sees a reset.
  void reset();
  void set_recv_buffer(int bytes);
  bool stopping() const;

 private:
  int fd_;
  int stop_fd_;
  std::uint64_t id_;
};

class TcpService {
 public:
  using Handler = std::function<void(Conn&)>;
  TcpService() = default;
  ~TcpService() { stop(); }
  TcpService(const TcpService&) = delete;
  TcpService& operator=(const TcpService&) = delete;

  // Binds addr:port (0 picks a free port) and starts accepting. next_id numbers connections.
  bool start(const std::string& addr, int port, Handler handler, int max_connections,
             std::atomic<std::uint64_t>* next_id, std::string* error);
  // Called (on the accept thread) for each connection closed at once because of the cap.
  void on_refused(std::function<void(std::uint64_t)> f) { refused_ = std::move(f); }
  std::uint16_t port() const { return port_.load(); }
  bool running() const { return accept_thread_.joinable(); }
  // Closes the listener and every connection, joins every thread.
  void stop();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void accept_loop();
  void reap(bool all);

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<std::uint16_t> port_{0};
  int max_connections_ = 32;
  Handler handler_;
  std::function<void(std::uint64_t)> refused_;
  std::atomic<std::uint64_t>* next_id_ = nullptr;
  std::thread accept_thread_;
  std::mutex workers_mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace devsim
