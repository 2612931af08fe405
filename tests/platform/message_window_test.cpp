#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<unsigned int> messages;
  std::thread::id thread;
  HMSGWND self = nullptr;
};

intptr_t procedure(void* user, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  auto* r = static_cast<Recorder*>(user);
  {
    std::lock_guard lock(r->mutex);
    r->messages.push_back(message);
    r->thread = std::this_thread::get_id();
  }
  // Message 9 sends another message to its own window from inside the procedure.
  if (message == 9) return r->self->send(r->self, 10, 0, 0) + 1;
  return static_cast<intptr_t>(wparam) + lparam;
}

}  // namespace

TEST(ThreadWindow, SendRunsTheProcedureOnTheWindowThreadAndReturnsItsResult) {
  Recorder rec;
  platform::ThreadWindow window(procedure, &rec);
  HMSGWND h = window.handle();
  rec.self = h;
  EXPECT_EQ(h->send(h, 1, 40, 2), 42);
  std::lock_guard lock(rec.mutex);
  EXPECT_NE(rec.thread, std::this_thread::get_id());
}

TEST(ThreadWindow, SendFromTheWindowsOwnThreadCallsDirectly) {
  Recorder rec;
  platform::ThreadWindow window(procedure, &rec);
  rec.self = window.handle();
  EXPECT_EQ(rec.self->send(rec.self, 9, 0, 0), 1);  // would deadlock if queued
  std::lock_guard lock(rec.mutex);
  EXPECT_EQ(rec.messages, (std::vector<unsigned int>{9, 10}));
}

TEST(ThreadWindow, PostsArriveInOrderAndDestructionDrainsThem) {
  Recorder rec;
  {
    platform::ThreadWindow window(procedure, &rec);
    HMSGWND h = window.handle();
    for (unsigned int i = 100; i < 200; ++i) EXPECT_EQ(h->post(h, i, 0, 0), 1);
  }
  std::vector<unsigned int> expected;
  for (unsigned int i = 100; i < 200; ++i) expected.push_back(i);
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
      for (int i = 0; i < 100; ++i)
        if (h->send(h, 1, static_cast<uintptr_t>(t), i) != t + i) ++wrong;
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
}
