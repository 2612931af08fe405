// Simulated devices for the site updater's benchmark: N DeviceSim instances in this one process,
// each on a loopback address of its own (127.0.NET.1 to 127.0.NET.254, then on in NET + 1, ...), every fourth one of
// type 1 (upgrade port 4004), the others of type 2, all with their web server on port 8080, so
// that a range scan finds them. Prints "url http://ADDR:8080/" per device, then "ready"; runs
// until SIGINT or SIGTERM.
// usage: bench_site_devices COUNT NET USER PASSWORD
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "bench/device_process.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s COUNT NET USER PASSWORD\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int net = std::atoi(argv[2]);
  if (count < 1 || count > 1016 || net < 1 || net + (count - 1) / 254 > 254) {
    std::fprintf(stderr, "site devices: COUNT must be 1 to 1016 and NET 1 to 254, their nets within 127.0.x\n");
    return 2;
  }
  const bench::StopSignals stop;

  std::vector<std::unique_ptr<devsim::DeviceSim>> devices;
  for (int i = 0; i < count; ++i) {
    devsim::DeviceSimConfig cfg;
    cfg.type = i % 4 == 3 ? 1 : 2;
    cfg.bind = "127.0." + std::to_string(net + i / 254) + "." + std::to_string(1 + i % 254);
    cfg.rtsp_port = -1;
    cfg.http_port = 8080;
    cfg.update_port = cfg.type == 2 ? 0 : -1;
    cfg.upgrade_port = cfg.type == 1 ? 4004 : -1;
    cfg.accounts = {{argv[3], argv[4]}};
    cfg.reboot_delay_ms = 0;
    auto dev = bench::start_listed(cfg, "site devices");
    if (!dev) return 1;
    devices.push_back(std::move(dev));
  }
  bench::say_ready();
  stop.wait();
  for (auto& d : devices) d->stop();
  return 0;
}
