// Replies through libtarnis.so: connects to the reply source and counts the replies delivered to
// the notification callback until the end of the connection. Each reply's "data=" value is read
// from the record's text, as a host would. usage: bench_replies_tarnis ADDRESS PORT COUNT
// Prints "ns N", "replies R", "sum S" (the sum of the data= values), "rss_kib K" and "cpu_ms C"
// (user + system time of the process, its threads together, over the same interval as N: the
// start of the process, its dynamic linking of the library and its crypto library, is not the
// readers' work).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tarnis.h>
#include "bench/replies/cpu_time.h"
#include "bench/replies/data_value.h"
#include "bench/upload/peak_rss.h"

namespace {

std::mutex g_lock;
std::condition_variable g_ended;
bool g_end = false;
long g_replies = 0;  // written by the one worker thread only until the end is signalled
long long g_sum = 0;

void Notify(_tagTarnisContext*, _tagTTARNISNOTIFY* record) {
  if (record != nullptr) {
    ++g_replies;
    g_sum += DataValue(record->szText, strnlen(record->szText, sizeof record->szText));
    return;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_end = true;
  g_ended.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT COUNT\n", argv[0]);
    return 2;
  }
  tarnis_RegistNotifyCallback(&Notify);
  if (tarnis_Init() != 0) return 1;
  _tagTarnisContext* context = nullptr;
  const double cpu0 = ProcessCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  int result = tarnis_Open(&context, nullptr);
  if (result == 0) result = tarnis_Connect(context, argv[1], std::atoi(argv[2]), 5);
  bool ended = false;
  if (result == 0) {
    std::unique_lock<std::mutex> lock(g_lock);
    ended = g_ended.wait_for(lock, std::chrono::seconds(120), [] { return g_end; });
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu = ProcessCpuMs() - cpu0;
  tarnis_Remove(context);
  tarnis_DeInit();
  std::printf("ns %lld\nreplies %ld\nsum %lld\nrss_kib %ld\ncpu_ms %.2f\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()), g_replies,
              g_sum, PeakRssKiB(), cpu);
  return result == 0 && ended && g_replies == std::atol(argv[3]) ? 0 : 1;
}
