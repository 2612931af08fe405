// The CPU time of the process so far (all its threads), in milliseconds, to the nanosecond: the
// readers' figures are a few milliseconds, finer than the system's usage accounting.
#pragma once

#include <time.h>

inline double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
