// The reply stream for the replies benchmark: listens on an address (port picked by the system),
// prints "port N" and "ready", and sends every connection the same COUNT small framed reply
// packets (16-byte header "DOOFTEN", NUL, decimal total length, NUL fill; payload: a progress
// text and its NUL), then closes it. Runs until SIGINT/SIGTERM.
// usage: bench_reply_source ADDRESS COUNT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string BuildStream(int count) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 80);
  for (int i = 0; i < count; ++i) {
    const int percent = i % 101;
    std::string payload =
        "action=progress&status=do&data=" + std::to_string(percent) + "&ui_prog=" + std::to_string(percent);
    payload.push_back('\0');
    char header[16] = {};
    std::memcpy(header, "DOOFTEN", 7);
    const std::string total = std::to_string(payload.size() + 16);
    std::memcpy(header + 8, total.data(), total.size());
    out.append(header, sizeof header);
    out += payload;
  }
  return out;
}

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS COUNT\n", argv[0]);
    return 2;
  }
  const std::string stream = BuildStream(std::atoi(argv[2]));
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (listener < 0 || inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0) {
    std::perror("reply source");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("port %u\nready\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  while (!g_stop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    std::size_t sent = 0;
    while (sent < stream.size()) {
      const ssize_t n = send(c, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(c, SHUT_WR);
    // Wait (bounded) for the reader to close its side, so that it sees the whole stream.
    char sink[256];
    pollfd q{c, POLLIN, 0};
    while (poll(&q, 1, 10000) > 0 && recv(c, sink, sizeof sink, 0) > 0) {
    }
    close(c);
  }
  close(listener);
  return 0;
}
