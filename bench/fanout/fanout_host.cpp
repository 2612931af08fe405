// The host side of the fan-out benchmark: starts one type-2 update per URL through libbrevant.so,
// all at once (one starting thread per device), and waits for every end-of-job notification.
// usage: bench_fanout_host FIRMWARE USER PASSWORD URL_FILE
// Prints: "devices N", "ok N" (jobs whose last reply was the device's success), "total_ms T",
// "per_device_ms P", "threads_peak K" (the process at its busiest), "library_threads_peak L"
// (the same less the host's own starting threads alive at that moment), "rss_kib R" (peak
// resident set) and "vm_peak_kib V" (peak address space: every thread reserves its stack).
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <brevant.h>
#include "bench/upload/peak_rss.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::map<UpdateJob*, bool> g_ended;        // jobs whose end was notified
std::map<UpdateJob*, std::string> g_last;  // the last reply text per job
std::atomic<int> g_starters{0};            // starting threads alive

int32_t Notify(UpdateJob* job, UpdateNotify* notify) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (notify == nullptr) {
    g_ended[job] = true;
    g_changed.notify_all();
  } else if (job != nullptr) {
    g_last[job].assign(notify->text, strnlen(notify->text, sizeof notify->text));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FIRMWARE USER PASSWORD URL_FILE\n", argv[0]);
    return 2;
  }
  std::vector<std::string> urls;
  {
    std::ifstream in(argv[4]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) urls.push_back(line);
  }
  const int n = static_cast<int>(urls.size());
  if (n == 0) return 2;
  if (IPU1_UpdateInit() != 1) {
    std::fprintf(stderr, "fanout host: IPU1_UpdateInit failed\n");
    return 1;
  }
  IPU1_RegistUpdateCallback(&Notify);

  // Samples the thread count while the jobs run (a benchmark's own probe, never in a test).
  std::atomic<bool> sampling{true};
  int threads_peak = 0, library_peak = 0;
  std::thread sampler([&] {
    while (sampling.load()) {
      const int starters = g_starters.load();
      const int t = ThreadCount();
      if (t > threads_peak) threads_peak = t;
      // The host's own threads: main, this sampler and the starters alive.
      if (t - 2 - starters > library_peak) library_peak = t - 2 - starters;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<UpdateJob*> jobs(static_cast<std::size_t>(n), nullptr);
  std::vector<int> started(static_cast<std::size_t>(n), 0);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> starters;
  starters.reserve(static_cast<std::size_t>(n));
  g_starters = n;
  for (int i = 0; i < n; ++i) {
    starters.emplace_back([&, i] {
      started[static_cast<std::size_t>(i)] =
          IPU1_StartUpdateFile(&jobs[static_cast<std::size_t>(i)], urls[static_cast<std::size_t>(i)].c_str(), argv[2],
                               argv[3], argv[1], 1, 0, i, 0);
      --g_starters;
    });
  }
  for (auto& t : starters) t.join();
  bool all_ended;
  {
    std::unique_lock<std::mutex> lock(g_lock);
    all_ended = g_changed.wait_for(lock, std::chrono::seconds(600), [&] {
      for (int i = 0; i < n; ++i)
        if (started[static_cast<std::size_t>(i)] == 1 && !g_ended.count(jobs[static_cast<std::size_t>(i)]))
          return false;
      return true;
    });
  }
  const auto t1 = std::chrono::steady_clock::now();
  sampling = false;
  sampler.join();

  int ok = 0, start_failed = 0;
  for (int i = 0; i < n; ++i) {
    if (started[static_cast<std::size_t>(i)] != 1) {
      ++start_failed;
      continue;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_last[jobs[static_cast<std::size_t>(i)]].find("action=firm&status=ok") != std::string::npos) ++ok;
  }
  for (UpdateJob* job : jobs)
    if (job != nullptr) IPU1_CleanupUpdateFile(job);
  IPU1_UpdateCleanup();

  const double total_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  std::printf("devices %d\nok %d\nstart_failed %d\nall_ended %d\ntotal_ms %.1f\nper_device_ms %.3f\n", n, ok,
              start_failed, all_ended ? 1 : 0, total_ms, total_ms / n);
  std::printf("threads_peak %d\nlibrary_threads_peak %d\nrss_kib %ld\nvm_peak_kib %ld\n", threads_peak, library_peak,
              PeakRssKiB(), StatusKiB("VmPeak:"));
  return ok == n ? 0 : 1;
}
