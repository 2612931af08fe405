/*
 * Reads the local wall-clock time, down to milliseconds, and the calling thread's system id
 * straight from Win32.
 */
#include "platform/clock.h"

#include <windows.h>

namespace platform {

LocalTime local_time_now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

}  // namespace platform
