// Counts the process's threads and descriptors before a case and checks afterwards that every
// one the case made is gone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/common/process_counts.h"

namespace counts {

using namespace std::chrono_literals;

// Counts the process before a case and checks afterwards that every descriptor and thread the
// case made is gone. Worker threads end asynchronously after the call that released them has
// returned (the kernel entry of a joined thread can linger for a moment), so the check polls
// the counts until they are back or the bound has passed. Threads are compared as "no more than
// before": the thread joined to settle the runtime may still have been listed when the count
// was taken, and be gone by the end (counts::threads_settle_to compares the same way).
class LeakGuard {
 public:
#ifdef _WIN32
  // The system's thread pool, which WinHTTP uses for name resolution, keeps an idle worker for
  // a few seconds after its last work item before it ends it.
  static constexpr std::chrono::milliseconds kBound = 20s;
#else
  static constexpr std::chrono::milliseconds kBound = 5s;
#endif

  LeakGuard() {
#ifdef _WIN32
    // The first SCOPED_TRACE (or failure) on a thread gives it gtest's per-thread storage, and on
    // Windows gtest starts a watcher thread for it that lives as long as the thread does: for the
    // test's own thread, to the end of the process. Start it now, so that it is counted before.
    { SCOPED_TRACE("before the count"); }
#endif
    counts::settle_runtime();
    before_ = counts::Snapshot{};
  }

  void expect_back(std::chrono::milliseconds bound = kBound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    counts::Snapshot after;
    while ((after.descriptors != before_.descriptors || after.threads > before_.threads) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);  // polling a count, not waiting for an event
      after = counts::Snapshot{};
    }
    EXPECT_EQ(after.descriptors, before_.descriptors) << "descriptors left open";
    EXPECT_LE(after.threads, before_.threads) << "threads left running: " << counts::thread_names();
  }

 private:
  counts::Snapshot before_;
};

}  // namespace counts
