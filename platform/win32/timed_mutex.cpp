#include "platform/timed_mutex.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace platform {

// A Win32 mutex: owned by a thread, taken again by its holder, and reported abandoned to the
// next taker when its holder ended while holding it; the system keeps all of that.
struct TimedMutex::Impl {
  HANDLE handle = nullptr;
};

TimedMutex::TimedMutex() : impl_(std::make_unique<Impl>()) {
  impl_->handle = ::CreateMutexW(nullptr, FALSE, nullptr);
  if (impl_->handle == nullptr) throw std::runtime_error("CreateMutex failed");
}

TimedMutex::~TimedMutex() { ::CloseHandle(impl_->handle); }

LockResult TimedMutex::lock(std::chrono::milliseconds bound) {
  // A negative bound is no wait; a bound too long for the call is the longest finite one.
  const long long ms = std::clamp<long long>(bound.count(), 0, static_cast<long long>(INFINITE) - 1);
  switch (::WaitForSingleObject(impl_->handle, static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0: return LockResult::Obtained;
    case WAIT_TIMEOUT: return LockResult::TimedOut;
    case WAIT_ABANDONED: return LockResult::Abandoned;
    default: return LockResult::Failed;
  }
}

// A thread that does not hold the mutex cannot release it (the call fails and changes nothing).
void TimedMutex::unlock() { ::ReleaseMutex(impl_->handle); }

unsigned long TimedMutex::handle_value() const {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(impl_->handle) & 0xFFFFFFFFu);
}

}  // namespace platform
