/*
 * Checks that a ThreadWindow runs its procedure on its own thread, for sends that wait for a
 * result and for posts that do not. The procedure notes each message in a Recorder, which the
 * tests read afterwards. Further tests cover a send from inside the procedure, the draining of
 * posts on destruction, and many senders at once.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The messages of the tests, in the range a host's window procedure receives (from WM_USER up;
// below it are the system's own messages on Windows).
constexpr unsigned int kBase = 0x0400;
constexpr unsigned int kPlain = kBase + 1, kSendsAnother = kBase + 9, kSentFromInside = kBase + 10;

// Shared by the window thread and the test thread: `mutex` guards the messages and the thread id,
// while `self` is set before the message that reads it is sent.
struct Recorder {
  std::mutex mutex;
  std::vector<unsigned int> messages;
  std::thread::id thread;
  HMSGWND self = nullptr;
};

intptr_t procedure(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  auto* r = static_cast<Recorder*>(user);
  {
    // The lock ends before the nested send below, which enters this procedure again on the same
    // thread; std::mutex is not recursive.
    std::lock_guard lock(r->mutex);
    r->messages.push_back(message);
    r->thread = std::this_thread::get_id();
  }
  // This message sends another message to its own window from inside the procedure.
  if (message == kSendsAnother) return MsgWindowSend(r->self, kSentFromInside, 0, 0) + 1;
  return static_cast<intptr_t>(wparam) + lparam;
}

}  // namespace

TEST(ThreadWindow, SendRunsTheProcedureOnTheWindowThreadAndReturnsItsResult) {
  // Declared before the window and so destroyed after it, since the procedure uses it through a
  // raw pointer.
  Recorder rec;
  platform::ThreadWindow window(procedure, &rec);
  HMSGWND h = window.handle();
  rec.self = h;
  EXPECT_EQ(MsgWindowSend(h, kPlain, 40, 2), 42);
  std::lock_guard lock(rec.mutex);
  EXPECT_NE(rec.thread, std::this_thread::get_id());
}

TEST(ThreadWindow, SendFromTheWindowsOwnThreadCallsDirectly) {
  Recorder rec;
  platform::ThreadWindow window(procedure, &rec);
  rec.self = window.handle();
  // The inner message returns 0 + 0, and the outer one adds 1.
  EXPECT_EQ(MsgWindowSend(rec.self, kSendsAnother, 0, 0), 1);  // would deadlock if queued
  std::lock_guard lock(rec.mutex);
  EXPECT_EQ(rec.messages, (std::vector<unsigned int>{kSendsAnother, kSentFromInside}));
}

TEST(ThreadWindow, PostsArriveInOrderAndDestructionDrainsThem) {
  Recorder rec;
  {
    platform::ThreadWindow window(procedure, &rec);
    HMSGWND h = window.handle();
    for (unsigned int i = kBase + 100; i < kBase + 200; ++i) EXPECT_EQ(MsgWindowPost(h, i, 0, 0), 1);
  }
  std::vector<unsigned int> expected;
  for (unsigned int i = kBase + 100; i < kBase + 200; ++i) expected.push_back(i);
  // Read without the lock, which relies on the window's destructor having finished all calls of
  // the procedure.
  EXPECT_EQ(rec.messages, expected);
}

TEST(ThreadWindow, ManySendersEachGetTheirOwnResult) {
  Recorder rec;
  platform::ThreadWindow window(procedure, &rec);
  HMSGWND h = window.handle();
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&, t] {
      // Sender 3 with i = 40 must get 43. Mismatches are counted in an atomic and checked once
      // after the joins.
      for (int i = 0; i < 100; ++i)
        if (MsgWindowSend(h, kPlain, static_cast<uintptr_t>(t), i) != t + i) ++wrong;
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
}
