// Local wall-clock time with milliseconds, and the calling thread's numeric id.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year, month, day;  // month 1..12, day 1..31
  int hour, minute, second, millisecond;
};

LocalTime local_time_now();
std::uint32_t current_thread_id();

}  // namespace platform
