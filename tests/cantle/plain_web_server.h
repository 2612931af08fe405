// A plain-http web server on loopback for answers a simulated device does not give: it records
// the request target of every request and answers each with the status and body it is given
// (Connection: close, one request per connection). Portable sockets only, so that the same
// cases run against libcurl and WinHTTP.
#pragma once

#include "tests/common/loopback.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cantle_test {

class PlainWebServer {
 public:
  ~PlainWebServer() { stop(); }

  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  bool start() {
    if (!listener_.ok() || !listener_.listen(16)) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // Ends the accept loop: a connection of its own wakes it once `stopping_` is set.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    loopback::Fd wake = loopback::connect_to(listener_.port());
    thread_.join();
  }

  int port() const { return listener_.port(); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void serve() {
    while (!stopping_) {
      loopback::Fd peer = listener_.accept();
      if (stopping_ || !peer.valid()) break;
      // The request head, up to its blank line (a client sends no body with a GET).
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos &&
             loopback::wait_readable(peer.get(), std::chrono::seconds(5))) {
        const long n = loopback::receive(peer.get(), buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t sp1 = head.find(' ');
      const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
      if (sp2 == std::string::npos) continue;
      std::string reply;
      {
        std::lock_guard lock(mu_);
        targets_.push_back(head.substr(sp1 + 1, sp2 - sp1 - 1));
        reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        // A redirection names a place, so that a client that followed it would be seen to.
        if (status_ >= 300 && status_ < 400) reply += "Location: /moved/cgi-bin/param.cgi\r\n";
        if (status_ != 204) reply += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
        reply += "\r\n";
        if (status_ != 204) reply += body_;
      }
      loopback::send_all(peer.get(), reply);
    }
  }

  loopback::Listener listener_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = "type=2\n";
  std::vector<std::string> targets_;
};

}  // namespace cantle_test
