#include "timed_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform {

struct TimedMutex::Impl {
  pthread_mutex_t mutex;
};

TimedMutex::TimedMutex() : impl_(std::make_unique<Impl>()) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Robust: a holder that ends makes the next locker see EOWNERDEAD ("abandoned").
  // Recursive: the holder may lock again, as with the kernel mutexes this stands in for.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl_->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

TimedMutex::~TimedMutex() { pthread_mutex_destroy(&impl_->mutex); }

LockResult TimedMutex::lock(std::chrono::milliseconds bound) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long ms = bound.count() < 0 ? 0 : bound.count();
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  do {
    rc = pthread_mutex_clocklock(&impl_->mutex, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
  switch (rc) {
    case 0: return LockResult::Obtained;
    case ETIMEDOUT: return LockResult::TimedOut;
    case EOWNERDEAD:
      pthread_mutex_consistent(&impl_->mutex);
      return LockResult::Abandoned;
    default: return LockResult::Failed;
  }
}

void TimedMutex::unlock() { pthread_mutex_unlock(&impl_->mutex); }

unsigned long TimedMutex::handle_value() const {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&impl_->mutex) & 0xFFFFFFFFu);
}

}  // namespace platform
