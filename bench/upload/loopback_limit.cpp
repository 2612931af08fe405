// The machine's limit for the upload benchmark: SIZE bytes from memory through one loopback TCP
// connection, sent with plain send() calls to a reader thread that throws them away, timed from
// the connect to the reader's end of stream. usage: bench_loopback_limit SIZE
// Prints "ns N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/upload/peak_rss.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SIZE\n", argv[0]);
    return 2;
  }
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);

  std::uint16_t port = 0;
  const int listener = LoopbackListener(1, &port);
  if (listener < 0) {
    std::perror("loopback limit");
    return 1;
  }
  std::size_t received = 0;
  std::thread reader([&] {
    const int c = accept(listener, nullptr, nullptr);
    std::unique_ptr<char[]> sink(new char[1 << 20]);
    ssize_t n;
    while ((n = recv(c, sink.get(), 1 << 20, 0)) > 0) received += static_cast<std::size_t>(n);
    close(c);
  });

  const auto t0 = std::chrono::steady_clock::now();
  const int s = LoopbackConnect(port);
  if (s < 0) {
    std::perror("loopback limit: connect");
    return 1;
  }
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(s, bytes.data() + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(s, SHUT_WR);
  reader.join();
  const auto t1 = std::chrono::steady_clock::now();
  close(s);
  close(listener);
  std::printf("ns %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
  return received == size ? 0 : 1;
}
