#include "timed_mutex.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Ownership is tracked by hand: the owning thread and its depth of re-locking. A thread that
// ends while holding mutexes gives them up from its thread-exit hook and marks them abandoned,
// which the next locker is told. (A robust pthread mutex does the same in the C library, but
// the thread sanitizer cannot follow its abandoned path; this form it can.)
struct TimedMutex::Impl {
  std::mutex guard;
  std::condition_variable released;
  std::thread::id owner;
  int depth = 0;
  bool abandoned = false;

  void abandon_by_ending_owner() {
    {
      std::lock_guard lock(guard);
      owner = {};
      depth = 0;
      abandoned = true;
    }
    released.notify_one();
  }
};

namespace {

// The mutexes the calling thread holds; released as abandoned when the thread ends.
struct HeldByThread {
  std::vector<TimedMutex::Impl*> held;
  ~HeldByThread() {
    for (TimedMutex::Impl* impl : held) impl->abandon_by_ending_owner();
  }
};

thread_local HeldByThread t_held;

}  // namespace

TimedMutex::TimedMutex() : impl_(std::make_unique<Impl>()) {}
TimedMutex::~TimedMutex() = default;

LockResult TimedMutex::lock(std::chrono::milliseconds bound) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(impl_->guard);
  if (impl_->owner == me) {
    ++impl_->depth;
    return LockResult::Obtained;
  }
  // A free mutex is taken at once; the clock is read only when there is something to wait for.
  if (impl_->owner != std::thread::id{}) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(bound, std::chrono::milliseconds(0));
    if (!impl_->released.wait_until(lock, deadline, [&] { return impl_->owner == std::thread::id{}; }))
      return LockResult::TimedOut;
  }
  impl_->owner = me;
  impl_->depth = 1;
  t_held.held.push_back(impl_.get());
  if (impl_->abandoned) {
    impl_->abandoned = false;
    return LockResult::Abandoned;
  }
  return LockResult::Obtained;
}

void TimedMutex::unlock() {
  {
    std::lock_guard lock(impl_->guard);
    if (impl_->owner != std::this_thread::get_id()) return;  // not ours: nothing to give back
    if (--impl_->depth > 0) return;
    impl_->owner = {};
    auto& held = t_held.held;
    held.erase(std::find(held.begin(), held.end(), impl_.get()));
  }
  impl_->released.notify_one();
}

unsigned long TimedMutex::handle_value() const {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(impl_.get()) & 0xFFFFFFFFu);
}

}  // namespace platform
