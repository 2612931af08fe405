// A plain-http web server on loopback for answers a simulated device does not give: it records
// the request target and head of every request and answers each with the status and body it is
// given (Connection: close, one request per connection); given a challenge, it answers requests
// without an Authorization header with 401 and that challenge, written byte for byte as the test
// gives it. It checks no login: the test reads what was sent. Portable sockets only, so that the
// same cases run against libcurl and WinHTTP.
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

  // Header lines ("Name: value\r\n" each) sent with a 401 to requests without a login; empty:
  // no login is asked for.
  void challenge(std::string header_lines) {
    std::lock_guard lock(mu_);
    challenge_ = std::move(header_lines);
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
  // The request heads, each up to its blank line.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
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
        heads_.push_back(head.substr(0, head.find("\r\n\r\n") + 2));
        const bool ask_login = !challenge_.empty() && !has_login(head);
        const int status = ask_login ? 401 : status_;
        const std::string body = ask_login ? "error=unauthorized\n" : body_;
        reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (ask_login) reply += challenge_;
        // A redirection names a place, so that a client that followed it would be seen to.
        if (status >= 300 && status < 400) reply += "Location: /moved/cgi-bin/param.cgi\r\n";
        if (status != 204) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        reply += "\r\n";
        if (status != 204) reply += body;
      }
      loopback::send_all(peer.get(), reply);
    }
  }

  // Whether the head has an Authorization header (its name in any letter case).
  static bool has_login(const std::string& head) {
    std::string lower = head;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("\r\nauthorization:") != std::string::npos;
  }

  loopback::Listener listener_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = "type=2\n";
  std::string challenge_;
  std::vector<std::string> targets_;
  std::vector<std::string> heads_;
};

}  // namespace cantle_test
