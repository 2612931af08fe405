// Idle contexts: opens COUNT connections to a listener of its own on 127.0.0.1 and lets them sit
// idle for SECONDS, then reports what they cost the process.
//   tarnis  COUNT libtarnis.so contexts (tarnis_Open + tarnis_Connect), each with the library's
//           worker thread and receive buffers;
//   plain   the least a thread per connection costs: COUNT threads, each blocked in recv on its
//           own connected socket with a 100 KiB receive buffer of its own (the engine's size).
// The peer ends of the connections are accepted by a thread of this process and stay open and
// silent. usage: bench_idle_contexts tarnis|plain COUNT SECONDS
// Prints "contexts N", "threads T" (the process's, while idle), "rss_before_kib B" (before the
// first connection, after one context was opened and closed to load what the library loads
// once), "rss_idle_kib R", "per_context_kib P" ((R - B) / N), "idle_cpu_ms C" (user + system
// time of the process over the idle seconds), "idle_cpu_percent" (of one core) and
// "idle_switches S" (the context switches of all its threads over the idle seconds: wake-ups).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tarnis.h>
#include "bench/upload/peak_rss.h"

namespace {

struct Usage {
  double cpu_ms;
  long switches;
};
Usage ProcessUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double ms = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  return {ms, u.ru_nvcsw + u.ru_nivcsw};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "tarnis") != 0 && std::strcmp(argv[1], "plain") != 0)) {
    std::fprintf(stderr, "usage: %s tarnis|plain COUNT SECONDS\n", argv[0]);
    return 2;
  }
  const bool tarnis = std::strcmp(argv[1], "tarnis") == 0;
  const int count = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  if (count < 1 || seconds < 1) return 2;
  // Several descriptors per connection on both ends: raise the soft limit to the hard one.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The listener and the thread that accepts and keeps the peer ends.
  std::uint16_t port = 0;
  const int listener = LoopbackListener(1024, &port);
  if (listener < 0) {
    std::perror("idle bench: listener");
    return 1;
  }
  std::vector<int> peers;
  std::thread acceptor([&] {
    while (static_cast<int>(peers.size()) < count + (tarnis ? 1 : 0)) {
      const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      peers.push_back(c);
    }
  });

  std::vector<_tagTarnisContext*> contexts;
  std::vector<int> sockets;
  std::vector<std::thread> readers;
  long rss_before = 0;
  bool ok = true;
  if (tarnis) {
    if (tarnis_Init() != 0) return 1;
    // One context opened, connected and closed first, so that what the library sets up once (its
    // log, the socket layer, the allocator's first arenas) is in the figure before.
    _tagTarnisContext* warm = nullptr;
    ok = tarnis_Open(&warm, nullptr) == 0 && tarnis_Connect(warm, "127.0.0.1", port, 5) == 0;
    tarnis_Remove(warm);
    rss_before = StatusKiB("VmRSS:");
    for (int i = 0; i < count && ok; ++i) {
      _tagTarnisContext* context = nullptr;
      ok = tarnis_Open(&context, nullptr) == 0 && tarnis_Connect(context, "127.0.0.1", port, 5) == 0;
      contexts.push_back(context);
    }
  } else {
    rss_before = StatusKiB("VmRSS:");
    for (int i = 0; i < count && ok; ++i) {
      const int s = LoopbackConnect(port);
      ok = s >= 0;
      sockets.push_back(s);
      if (ok)
        readers.emplace_back([s] {
          std::unique_ptr<char[]> buffer(new char[102400]);
          while (recv(s, buffer.get(), 102400, 0) > 0) {
          }
        });
    }
  }
  acceptor.join();
  if (!ok) std::fprintf(stderr, "idle bench: connection %zu failed\n", tarnis ? contexts.size() : sockets.size());

  // Idle: nothing is sent either way.
  const Usage u0 = ProcessUsage();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage u1 = ProcessUsage();
  const long rss_idle = StatusKiB("VmRSS:");
  const int threads = ThreadCount();

  for (_tagTarnisContext* context : contexts) tarnis_Remove(context);
  if (tarnis) tarnis_DeInit();
  for (int s : sockets) shutdown(s, SHUT_RDWR);
  for (auto& t : readers) t.join();
  for (int s : sockets) close(s);
  for (int p : peers) close(p);
  close(listener);

  const double cpu_ms = u1.cpu_ms - u0.cpu_ms;
  std::printf("contexts %d\nthreads %d\nrss_before_kib %ld\nrss_idle_kib %ld\nper_context_kib %.1f\n", count, threads,
              rss_before, rss_idle, static_cast<double>(rss_idle - rss_before) / count);
  std::printf("idle_cpu_ms %.1f\nidle_cpu_percent %.3f\nidle_switches %ld\n", cpu_ms, cpu_ms / (seconds * 10.0),
              u1.switches - u0.switches);
  return ok ? 0 : 1;
}
