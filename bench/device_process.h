// The benchmarks' simulated devices run in a process of their own, apart from the program that is
// measured: they start, each prints "url http://ADDR:PORT/", then "ready", and they run until
// SIGINT or SIGTERM.
#pragma once

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include <devsim/device_sim.h>

namespace bench {

// Blocks the stop signals in every thread made after it (make it before the devices start);
// wait() returns once one of them arrives.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void wait() const {
    int sig = 0;
    while (sigwait(&set_, &sig) != 0) {
    }
  }

 private:
  sigset_t set_;
};

// Starts a device and prints its url line; nullptr, told on standard error as `who`, if it does
// not start.
inline std::unique_ptr<devsim::DeviceSim> start_listed(const devsim::DeviceSimConfig& cfg, const char* who) {
  auto dev = std::make_unique<devsim::DeviceSim>(cfg);
  std::string error;
  if (!dev->start(&error)) {
    std::fprintf(stderr, "%s: device on %s: %s\n", who, cfg.bind.c_str(), error.c_str());
    return nullptr;
  }
  std::printf("url http://%s:%u/\n", dev->address().c_str(), dev->port(devsim::Service::Http));
  return dev;
}

// After the last device: tells the measuring program that every device answers.
inline void say_ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace bench
