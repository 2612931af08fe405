// Simulated type-2 devices for the fan-out benchmark: N DeviceSim instances in this one process,
// each on a loopback address of its own (127.0.B.H, B = 1 + i / 250, H = 1 + i % 250), with only
// the web port and the update port open. Prints "url http://ADDR:PORT/" per device, then "ready",
// and the peak resident set on stop ("rss_kib N"); runs until SIGINT or SIGTERM.
// usage: bench_fanout_devices COUNT USER PASSWORD
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "bench/device_process.h"
#include "bench/upload/peak_rss.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s COUNT USER PASSWORD\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  if (count < 1 || count > 2500) {
    std::fprintf(stderr, "fanout devices: COUNT must be 1 to 2500\n");
    return 2;
  }
  const bench::StopSignals stop;

  std::vector<std::unique_ptr<devsim::DeviceSim>> devices;
  devices.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    devsim::DeviceSimConfig cfg;
    cfg.type = 2;
    cfg.bind = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    cfg.rtsp_port = -1;
    cfg.http_port = 0;
    cfg.update_port = 0;
    cfg.upgrade_port = -1;
    cfg.accounts = {{argv[2], argv[3]}};
    cfg.reboot_delay_ms = 0;
    auto dev = bench::start_listed(cfg, "fanout devices");
    if (!dev) return 1;
    devices.push_back(std::move(dev));
  }
  bench::say_ready();
  stop.wait();
  std::size_t stored = 0;
  for (auto& d : devices) stored += d->firmware().size();
  std::fprintf(stderr, "stored %zu\nrss_kib %ld\n", stored, PeakRssKiB());
  for (auto& d : devices) d->stop();
  return 0;
}
