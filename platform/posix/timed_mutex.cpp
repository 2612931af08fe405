#include "platform/timed_mutex.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Ownership is tracked by hand: the owning thread (an atomic, so that a free mutex is taken with
// one compare-and-swap and given back with one store) and its depth of re-locking. Waiters sleep
// on a condition variable and are woken only when one is counted. A thread that ends while
// holding mutexes gives them up from its thread-exit hook and marks them abandoned, which the
// next locker is told. (A robust pthread mutex does the same in the C library, but the thread
// sanitizer cannot follow its abandoned path; this form it can.)
struct TimedMutex::Impl {
  std::atomic<std::thread::id> owner{};
  int depth = 0;                       // read and written by the owner only
  std::atomic<bool> abandoned{false};  // set before the owner is cleared, read by the next one
  std::atomic<int> waiters{0};
  std::mutex guard;  // pairs with `released`; guards no data of its own
  std::condition_variable released;

  bool try_take(std::thread::id me) {
    std::thread::id free{};
    return owner.compare_exchange_strong(free, me);
  }

  // Clears the owner, then wakes one waiter if any is counted. Both sides use sequentially
  // consistent order (clear then count here, count then try there), so a waiter either sees
  // the mutex free or is counted and woken.
  void release_and_wake() {
    owner.store(std::thread::id{});
    if (waiters.load() > 0) {
      { std::lock_guard lock(guard); }  // a counted waiter is now inside its wait
      released.notify_one();
    }
  }

  void abandon_by_ending_owner() {
    depth = 0;
    abandoned.store(true);
    release_and_wake();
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
  Impl& m = *impl_;
  const auto me = std::this_thread::get_id();
  // Only this thread ever stores its own id, so a relaxed read tells whether it holds the mutex.
  if (m.owner.load(std::memory_order_relaxed) == me) {
    ++m.depth;
    return LockResult::Obtained;
  }
  // A free mutex is taken at once; the clock is read only when there is something to wait for.
  if (!m.try_take(me)) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(bound, std::chrono::milliseconds(0));
    std::unique_lock lock(m.guard);
    m.waiters.fetch_add(1);
    const bool taken = m.released.wait_until(lock, deadline, [&] { return m.try_take(me); });
    m.waiters.fetch_sub(1);
    if (!taken) return LockResult::TimedOut;
  }
  m.depth = 1;
  t_held.held.push_back(&m);
  // Only a holder touches the flag, and taking the mutex made the previous holder's writes
  // visible: plain loads and stores do (an exchange here would cost a locked instruction).
  if (!m.abandoned.load(std::memory_order_relaxed)) return LockResult::Obtained;
  m.abandoned.store(false, std::memory_order_relaxed);
  return LockResult::Abandoned;
}

void TimedMutex::unlock() {
  Impl& m = *impl_;
  if (m.owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;  // not ours
  if (--m.depth > 0) return;
  auto& held = t_held.held;
  held.erase(std::find(held.begin(), held.end(), &m));
  m.release_and_wake();
}

unsigned long TimedMutex::handle_value() const {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(impl_.get()) & 0xFFFFFFFFu);
}

}  // namespace platform
