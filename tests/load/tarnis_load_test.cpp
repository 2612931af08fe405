// libtarnis.so under load: 256 contexts connected and uploading at once to simulated devices on
// distinct loopback addresses (notified through the callback or a window), and 10,000
// open/close cycles of a context. Every reply and every
// end of a connection is counted per context; threads, descriptors and mappings of the process
// are the same afterwards as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <devsim/device_sim.h>
#include <tarnis.h>
#include "platform/message_window.h"
#include "tests/common/process_counts.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "loader";
constexpr const char* kPassword = "Load-Pw-4711";

// What reached the callback for one context, in order.
struct Slot {
  std::vector<std::string> replies;
  int ends = 0;
  bool removed = false;  // set once tarnis_Remove returned: nothing may arrive after it
  bool late = false;     // something arrived after the removal
};

class Recorder {
 public:
  static Recorder& get() {
    static Recorder r;
    return r;
  }
  static void callback(_tagTarnisContext* context, _tagTTARNISNOTIFY* notify) {
    Recorder& r = get();
    Slot* slot = static_cast<Slot*>(context->pUserData);
    std::lock_guard lock(r.mutex_);
    ++r.calls_;
    if (slot == nullptr) {
      ++r.unowned_;
    } else {
      if (slot->removed) slot->late = true;
      if (notify == nullptr) {
        ++slot->ends;
        ++r.ends_;
      } else {
        slot->replies.emplace_back(notify->szText, strnlen(notify->szText, sizeof notify->szText));
      }
    }
    r.changed_.notify_all();
  }
  // The window form: an end of a connection comes as a posted message without its context.
  void end_without_context() {
    std::lock_guard lock(mutex_);
    ++calls_;
    ++ends_;
    changed_.notify_all();
  }
  bool wait_ends(int n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return ends_ >= n; });
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    calls_ = ends_ = unowned_ = 0;
  }
  int calls() {
    return locked([&] { return calls_; });
  }
  int unowned() {
    return locked([&] { return unowned_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0, ends_ = 0, unowned_ = 0;
};

// The host's window: a reply is sent with the address of its context's record, the end of a
// connection is posted with none.
intptr_t window_procedure(void*, unsigned int message, uintptr_t wparam, intptr_t) {
  EXPECT_EQ(message, static_cast<unsigned>(WM_UPLOAD_NOTIFY));
  if (wparam == 0) {
    Recorder::get().end_without_context();
  } else {
    auto* record = reinterpret_cast<_tagTTARNISNOTIFY*>(wparam);
    auto* context =
        reinterpret_cast<_tagTarnisContext*>(reinterpret_cast<char*>(record) - offsetof(_tagTarnisContext, Notify));
    Recorder::callback(context, record);
  }
  return 0;
}

enum class Target { Callback, Window };

std::vector<std::string> expected_replies(std::size_t size) {
  std::vector<std::string> texts{"action=upload&status=recv&data=" + std::to_string(size) +
                                 "&comment=firmware received"};
  for (int p = 25; p <= 100; p += 25)
    texts.push_back("action=progress&status=do&data=" + std::to_string(p) + "&ui_prog=" + std::to_string(p));
  texts.push_back("action=firm&status=ok&data=1&comment=update success");
  return texts;
}

std::unique_ptr<devsim::DeviceSim> update_port_device(const std::string& address, int connections) {
  devsim::DeviceSimConfig cfg;
  cfg.type = 2;
  cfg.bind = address;
  cfg.rtsp_port = -1;
  cfg.http_port = -1;
  cfg.update_port = 0;
  cfg.upgrade_port = -1;
  cfg.accounts = {{kUser, kPassword}};
  cfg.limits.max_connections = connections;
  cfg.limits.io_timeout_ms = 20000;
  auto sim = std::make_unique<devsim::DeviceSim>(cfg);
  std::string error;
  if (!sim->start(&error)) {
    ADD_FAILURE() << "device on " << address << ": " << error;
    return nullptr;
  }
  return sim;
}

class TarnisLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    counts::settle_runtime();
    before_ = counts::Snapshot{};
    Recorder::get().reset();
    ASSERT_EQ(tarnis_Init(), 0);
    ASSERT_EQ(tarnis_RegistNotifyCallback(&Recorder::callback), 0);
  }
  void TearDown() override {
    tarnis_RegistNotifyCallback(nullptr);
    tarnis_DeInit();
  }
  // Everything the test made is gone: call after removing every context and stopping devices.
  void expect_nothing_left() {
    EXPECT_EQ(counts::threads_settle_to(before_.threads), before_.threads) << counts::thread_names();
    EXPECT_EQ(counts::descriptors(), before_.descriptors);
  }
  counts::Snapshot before_;
};

class TarnisLoadTargets : public TarnisLoad, public ::testing::WithParamInterface<Target> {};

TEST_P(TarnisLoadTargets, TwoHundredFiftySixContextsUploadAtOnceAndEveryReplyArrives) {
  constexpr int kDevices = 16;
  constexpr int kPerDevice = 16;
  constexpr int kContexts = kDevices * kPerDevice;
  constexpr int kCallers = 4;  // threads that call tarnis_Upload, each for its share of contexts
  const std::string image(1024, 'F');
  // The cases of this program may run at once in the same folder: a file name of its own.
  const std::string file = "load-image-" + std::to_string(::getpid()) + ".bin";
  std::ofstream(file, std::ios::binary) << image;
  const auto expected = expected_replies(image.size());
  const bool window_form = GetParam() == Target::Window;
  {
    std::unique_ptr<platform::ThreadWindow> window;
    if (window_form) {
      window = std::make_unique<platform::ThreadWindow>(&window_procedure, nullptr);
      ASSERT_EQ(tarnis_SetupNotifyMessage(window->handle()), 0);
    }
    const std::string subnet = window_form ? "127.0.17." : "127.0.13.";
    std::vector<std::unique_ptr<devsim::DeviceSim>> devices;
    for (int d = 0; d < kDevices; ++d) {
      devices.push_back(update_port_device(subnet + std::to_string(1 + d), kPerDevice + 4));
      ASSERT_TRUE(devices.back());
    }
    std::vector<Slot> slots(kContexts);
    std::vector<_tagTarnisContext*> contexts(kContexts, nullptr);
    // Every context is open and connected (by the caller threads at once) before the first
    // upload starts.
    for (int i = 0; i < kContexts; ++i) {
      ASSERT_EQ(tarnis_Open(&contexts[i], nullptr), 0) << i;
      contexts[i]->pUserData = &slots[i];
    }
    std::vector<int32_t> connected(kContexts, 1);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int i = c; i < kContexts; i += kCallers) {
          const devsim::DeviceSim& dev = *devices[i % kDevices];
          connected[i] = tarnis_Connect(contexts[i], dev.address().c_str(), dev.port(devsim::Service::Update), 5);
        }
      });
    }
    for (auto& t : callers) t.join();
    callers.clear();
    for (int i = 0; i < kContexts; ++i) ASSERT_EQ(connected[i], 0) << "context " << i;
    EXPECT_GE(counts::threads(), before_.threads + kContexts) << "one worker per context";
    std::vector<int32_t> uploaded(kContexts, 1);
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int i = c; i < kContexts; i += kCallers)
          uploaded[i] = tarnis_Upload(contexts[i], file.c_str(), kUser, kPassword);
      });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < kContexts; ++i) EXPECT_EQ(uploaded[i], 0) << "context " << i;
    ASSERT_TRUE(Recorder::get().wait_ends(kContexts, 60s)) << "ends seen: " << Recorder::get().calls();
    for (int i = 0; i < kContexts; ++i) ASSERT_EQ(tarnis_Remove(contexts[i]), 0) << i;
    Recorder::get().locked([&] {
      for (int i = 0; i < kContexts; ++i) {
        EXPECT_EQ(slots[i].replies, expected) << "context " << i;
        EXPECT_EQ(slots[i].ends, window_form ? 0 : 1) << "context " << i;
      }
      return 0;
    });
    EXPECT_EQ(Recorder::get().calls(), kContexts * static_cast<int>(expected.size() + 1));
    EXPECT_EQ(Recorder::get().unowned(), 0);
    std::size_t stored = 0;
    for (auto& dev : devices) {
      for (const auto& fw : dev->firmware()) {
        EXPECT_EQ(fw.bytes, image);
        ++stored;
      }
      dev->stop();
    }
    EXPECT_EQ(stored, static_cast<std::size_t>(kContexts));
    tarnis_SetupNotifyMessage(nullptr);
  }
  std::remove(file.c_str());
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(, TarnisLoadTargets, ::testing::Values(Target::Callback, Target::Window),
                         [](const auto& info) { return info.param == Target::Window ? "Window" : "Callback"; });

// Opening a context starts its worker and binds its socket; removing it ends both. Ten thousand
// cycles, from four threads at once, leave no thread, descriptor or mapping (the named mutex is
// opened per context) behind.
TEST_F(TarnisLoad, TenThousandOpenRemoveCyclesLeaveNothingBehind) {
  constexpr int kCycles = 10000;
  constexpr int kThreads = 4;
  // The first cycles make what stays for the life of the process (the library's first use of
  // the named mutex, allocator arenas), which is not growth.
  for (int i = 0; i < 8; ++i) {
    _tagTarnisContext* context = nullptr;
    ASSERT_EQ(tarnis_Open(&context, "127.0.0.1"), 0);
    ASSERT_EQ(tarnis_Remove(context), 0);
  }
  const std::size_t mappings_before = counts::mappings();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCycles / kThreads; ++i) {
        _tagTarnisContext* context = nullptr;
        const int32_t opened = tarnis_Open(&context, (i + t) % 2 == 0 ? "127.0.0.1" : nullptr);
        if (context == nullptr) {
          ++failures;
          continue;
        }
        if (opened != 0 || tarnis_IsOpen(context) != 1) ++failures;
        if (tarnis_Remove(context) != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Recorder::get().calls(), 0) << "a context that never connected notifies nothing";
  // Allocators map more memory as they go (arenas, a sanitizer's size-class regions) and the
  // thread library keeps stacks of ended threads for reuse: some mappings more is no growth;
  // one kept per cycle, or per ten cycles, would be thousands.
  EXPECT_LT(counts::mappings(), mappings_before + kCycles / 10);
  expect_nothing_left();
}

// With a connection: open, connect to the device's update port, remove without uploading. The
// removal ends the connection; no notification may reach the caller after it returned.
TEST_F(TarnisLoad, FiveHundredConnectRemoveCyclesNotifyNothingAfterRemoval) {
  constexpr int kCycles = 500;
  {
    auto dev = update_port_device("127.0.13.100", 64);
    ASSERT_TRUE(dev);
    std::vector<Slot> slots(kCycles);
    for (int i = 0; i < kCycles; ++i) {
      _tagTarnisContext* context = nullptr;
      ASSERT_EQ(tarnis_Open(&context, nullptr), 0);
      context->pUserData = &slots[i];
      ASSERT_EQ(tarnis_Connect(context, dev->address().c_str(), dev->port(devsim::Service::Update), 5), 0) << i;
      ASSERT_EQ(tarnis_Remove(context), 0);
      Recorder::get().locked([&] { return slots[i].removed = true; });
    }
    Recorder::get().locked([&] {
      for (int i = 0; i < kCycles; ++i) {
        EXPECT_FALSE(slots[i].late) << "cycle " << i;
        EXPECT_LE(slots[i].ends, 1) << "cycle " << i;
        EXPECT_TRUE(slots[i].replies.empty()) << "cycle " << i;
      }
      return 0;
    });
    dev->stop();
  }
  EXPECT_EQ(Recorder::get().unowned(), 0);
  expect_nothing_left();
}

}  // namespace
