// One upload through libtarnis.so, as a host would make it: open, connect, upload, wait for the
// end of the connection. usage: bench_upload_tarnis ADDRESS PORT FILE USER PASSWORD
// Prints the last reply and the peak resident set; exit 0 when the device's final reply came.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <tarnis.h>
#include "bench/upload/peak_rss.h"

namespace {

std::mutex g_lock;
std::condition_variable g_ended;
bool g_end = false;
std::string g_last;

void Notify(_tagTarnisContext*, _tagTTARNISNOTIFY* record) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (record == nullptr) {
    g_end = true;
    g_ended.notify_all();
  } else {
    g_last.assign(record->szText, strnlen(record->szText, sizeof(record->szText)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT FILE USER PASSWORD\n", argv[0]);
    return 2;
  }
  tarnis_RegistNotifyCallback(&Notify);
  if (tarnis_Init() != 0) return 1;
  _tagTarnisContext* context = nullptr;
  int result = tarnis_Open(&context, nullptr);
  if (result == 0) result = tarnis_Connect(context, argv[1], std::atoi(argv[2]), 5);
  if (result == 0) result = tarnis_Upload(context, argv[3], argv[4], argv[5]);
  bool ended = false;
  if (result == 0) {
    std::unique_lock<std::mutex> lock(g_lock);
    ended = g_ended.wait_for(lock, std::chrono::seconds(120), [] { return g_end; });
  }
  tarnis_Remove(context);
  tarnis_DeInit();
  std::printf("result %d ended %d last \"%s\"\nrss_kib %ld\n", result, ended ? 1 : 0, g_last.c_str(), PeakRssKiB());
  return result == 0 && ended && g_last.find("action=firm&status=") != std::string::npos ? 0 : 1;
}
