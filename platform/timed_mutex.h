// A mutex whose lock waits at most a given time and tells why it came back, like a kernel mutex:
// obtained, timed out, abandoned (its holder ended while holding it: the caller now holds it) or
// failed. It may be locked again by the thread that holds it; each lock needs its unlock.
// Destroy it only when no thread holds it.
#pragma once

#include <chrono>
#include <memory>

namespace platform {

enum class LockResult {
  Obtained,
  TimedOut,
  Abandoned,  // previous holder ended while holding it; the caller holds it now and must unlock
  Failed,
};

class TimedMutex {
 public:
  TimedMutex();
  ~TimedMutex();
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  LockResult lock(std::chrono::milliseconds bound);
  void unlock();

  // A number that names this mutex in log lines (the handle value on the original platform).
  unsigned long handle_value() const;

  struct Impl;  // opaque; named here so that the thread-exit bookkeeping can hold it

 private:
  std::unique_ptr<Impl> impl_;
};

// Holds a TimedMutex for a scope when the lock was obtained (normally or abandoned).
class TimedLockGuard {
 public:
  TimedLockGuard(TimedMutex& mutex, std::chrono::milliseconds bound) : mutex_(mutex), result_(mutex.lock(bound)) {}
  ~TimedLockGuard() {
    if (holds()) mutex_.unlock();
  }
  TimedLockGuard(const TimedLockGuard&) = delete;
  TimedLockGuard& operator=(const TimedLockGuard&) = delete;

  LockResult result() const { return result_; }
  bool holds() const { return result_ == LockResult::Obtained || result_ == LockResult::Abandoned; }

 private:
  TimedMutex& mutex_;
  LockResult result_;
};

}  // namespace platform
