// The plain reader of the replies benchmark: one blocking socket, a recv loop into a 64 KiB
// buffer, and a parser that cuts the stream into framed packets (same header rules as the
// upload client) and reads each reply's "data=" value. usage: bench_replies_plain ADDRESS PORT COUNT
// Prints "ns N", "replies R", "sum S", "rss_kib K" and "cpu_ms C" (user + system time of the process
// over the same interval as N).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/replies/cpu_time.h"
#include "bench/replies/data_value.h"
#include "bench/upload/peak_rss.h"

namespace {

// The total length in a 16-byte header, or -1.
int ParseHeader(const unsigned char* h) {
  if (std::memcmp(h, "DOOFTEN", 8) != 0) return -1;
  int total = 0, i = 8;
  for (; i < 16 && h[i] >= '0' && h[i] <= '9'; ++i) total = total * 10 + (h[i] - '0');
  if (i == 8 || total < 16) return -1;
  for (; i < 16; ++i)
    if (h[i] != 0) return -1;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT COUNT\n", argv[0]);
    return 2;
  }
  const double cpu0 = ProcessCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (s < 0 || inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
      connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("plain reader");
    return 1;
  }
  std::vector<unsigned char> buf(1 << 16);
  std::size_t have = 0;
  long replies = 0;
  long long sum = 0;
  bool bad = false;
  for (;;) {
    const ssize_t n = recv(s, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    while (have - at >= 16) {
      const int total = ParseHeader(buf.data() + at);
      if (total < 0 || total > static_cast<int>(buf.size())) {
        bad = true;
        break;
      }
      if (have - at < static_cast<std::size_t>(total)) break;
      const unsigned char* payload = buf.data() + at + 16;
      const std::size_t size = static_cast<std::size_t>(total) - 16;
      const char* text = reinterpret_cast<const char*>(payload);
      sum += DataValue(text, strnlen(text, size));
      ++replies;
      at += static_cast<std::size_t>(total);
    }
    if (bad) break;
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  close(s);
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu = ProcessCpuMs() - cpu0;
  std::printf("ns %lld\nreplies %ld\nsum %lld\nrss_kib %ld\ncpu_ms %.2f\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()), replies,
              sum, PeakRssKiB(), cpu);
  return !bad && replies == std::atol(argv[3]) ? 0 : 1;
}
