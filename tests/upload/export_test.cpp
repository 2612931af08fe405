// The exports of libtarnis.so against the simulated device's update port: open, connect,
// upload, replies and the end of the connection; notification targets; failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <devsim/device_sim.h>
#include <tarnis.h>
#include "platform/message_window.h"
#include "tests/common/leak_guard.h"
#include "tests/common/loopback.h"
#include "tests/common/scoped_env.h"
#ifndef _WIN32
#  include "tests/common/handover_window.h"
#  include "tests/common/signal_scope.h"
#endif

using namespace std::chrono_literals;

namespace {

const char* const kSuccess[] = {
    "action=upload&status=recv&data=%d&comment=firmware received",
    "action=progress&status=do&data=25&ui_prog=25",
    "action=progress&status=do&data=50&ui_prog=50",
    "action=progress&status=do&data=75&ui_prog=75",
    "action=progress&status=do&data=100&ui_prog=100",
    "action=firm&status=ok&data=1&comment=update success",
};

// What reached a notification target, in order.
struct Note {
  _tagTarnisContext* context;  // null for window messages
  bool end;
  std::string text;
  int32_t value1 = 0;
  bool posted = false;
};

struct Notes {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Note> all;
  std::function<void(const Note&)> hook;  // runs on the worker, before the note is added

  void add(Note note) {
    if (hook) hook(note);
    std::lock_guard<std::mutex> g(lock);
    all.push_back(std::move(note));
    changed.notify_all();
  }
  bool wait_ends(std::size_t n, std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, bound, [&] { return ends() >= n; });
  }
  std::size_t ends() {
    std::size_t n = 0;
    for (const Note& note : all) n += note.end ? 1 : 0;
    return n;
  }
  std::vector<Note> copy() {
    std::lock_guard<std::mutex> g(lock);
    return all;
  }
};

Notes g_callback_notes;
Notes g_window_notes;

Note FromRecord(_tagTarnisContext* context, const _tagTTARNISNOTIFY* record) {
  Note note{context, record == nullptr, {}};
  if (record != nullptr) {
    note.text.assign(record->szText, strnlen(record->szText, sizeof(record->szText)));
    note.value1 = record->nValue1;
  }
  return note;
}

void Callback(_tagTarnisContext* context, _tagTTARNISNOTIFY* record) {
  g_callback_notes.add(FromRecord(context, record));
}

void AddWindowNote(unsigned int message, uintptr_t wparam, intptr_t lparam, bool posted) {
  EXPECT_EQ(message, static_cast<unsigned>(WM_UPLOAD_NOTIFY));
  EXPECT_EQ(lparam, 0);
  Note note = FromRecord(nullptr, reinterpret_cast<const _tagTTARNISNOTIFY*>(wparam));
  note.posted = posted;
  g_window_notes.add(note);
}

#ifdef _WIN32
// A real window on a thread of its own; a message sent from another thread is told from a posted
// one by InSendMessage.
intptr_t RecordingProcedure(void*, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  AddWindowNote(message, wparam, lparam, ::InSendMessage() == FALSE);
  return 0;
}
HMSGWND RecordingWindow() {
  static platform::ThreadWindow window(&RecordingProcedure, nullptr);
  return window.handle();
}
#else
// A host's record whose two ways note the message where they are called.
intptr_t WindowSend(MsgWindow*, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  AddWindowNote(message, wparam, lparam, false);
  return 0;
}
int WindowPost(MsgWindow*, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  AddWindowNote(message, wparam, lparam, true);
  return 1;
}
HMSGWND RecordingWindow() {
  static MsgWindow window{&WindowSend, &WindowPost};
  return &window;
}
#endif

std::string WriteFile(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(const char* format, int value) {
  char text[200];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

class TarnisExports : public ::testing::Test {
 protected:
  void SetUp() override {
    g_callback_notes.all.clear();
    g_callback_notes.hook = nullptr;
    g_window_notes.all.clear();
    ASSERT_EQ(tarnis_RegistNotifyCallback(&Callback), 0);
    ASSERT_EQ(tarnis_Init(), 0);
    devsim::DeviceSimConfig cfg;
    cfg.rtsp_port = -1;
    cfg.http_port = -1;
    cfg.upgrade_port = -1;
    cfg.accounts.push_back({"secret-user-7", "pass-word-9"});
    device_ = std::make_unique<devsim::DeviceSim>(cfg);
    std::string error;
    ASSERT_TRUE(device_->start(&error)) << error;
    port_ = device_->port(devsim::Service::Update);
  }
  void TearDown() override {
    if (context_ != nullptr) {
      EXPECT_EQ(tarnis_Remove(context_), 0);
    }
    tarnis_SetupNotifyMessage(nullptr);
    tarnis_RegistNotifyCallback(nullptr);
    tarnis_DeInit();
    device_->stop();
  }
  void OpenAndConnect() {
    ASSERT_EQ(tarnis_Open(&context_, "127.0.0.1"), 0);
    ASSERT_EQ(tarnis_Connect(context_, "127.0.0.1", port_, 5), 0);
  }
  void ExpectSuccessReplies(const std::vector<Note>& notes, int size) {
    ASSERT_EQ(notes.size(), 7u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_FALSE(notes[i].end);
      EXPECT_EQ(notes[i].text, Text(kSuccess[i], size)) << i;
    }
    EXPECT_EQ(notes[0].value1, size);
    EXPECT_TRUE(notes[6].end);
  }

  std::unique_ptr<devsim::DeviceSim> device_;
  int port_ = 0;
  _tagTarnisContext* context_ = nullptr;
};

TEST_F(TarnisExports, UploadGetsTheRepliesThenOneEnd) {
  ASSERT_EQ(tarnis_Open(&context_, "127.0.0.1"), 0);
  EXPECT_EQ(context_->nPort, 0);
  EXPECT_EQ(context_->pUserData, nullptr);
  EXPECT_EQ(context_->nRecvBufSize, 10240);
  EXPECT_STREQ(context_->szAddress, "127.0.0.1");
  EXPECT_NE(context_->pClient, nullptr);
  EXPECT_EQ(tarnis_IsOpen(context_), 1);
  int job = 5;
  context_->pUserData = &job;

  ASSERT_EQ(tarnis_Connect(context_, "127.0.0.1", port_, 5), 0);
  EXPECT_STREQ(context_->szAddress, "127.0.0.1");
  EXPECT_EQ(context_->nPort, port_);
  EXPECT_EQ(context_->hConnectEvent, nullptr);

  const std::string bytes = WriteFile("fw-full.bin", 300000);
  ASSERT_EQ(tarnis_Upload(context_, "fw-full.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  const auto notes = g_callback_notes.copy();
  ExpectSuccessReplies(notes, 300000);
  for (const Note& n : notes) EXPECT_EQ(n.context, context_);
  EXPECT_EQ(context_->pUserData, &job);

  const auto stored = device_->firmware();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].bytes == bytes);

  EXPECT_EQ(tarnis_Close(context_), 0);
  EXPECT_EQ(context_->pClient, nullptr);
  EXPECT_EQ(context_->pRecvBuf, nullptr);
  EXPECT_EQ(context_->nRecvBufSize, 0);
  EXPECT_EQ(context_->hRequestMutex, nullptr);
  EXPECT_EQ(context_->nPort, port_);
  EXPECT_EQ(g_callback_notes.copy().size(), 7u);  // exactly one end
}

TEST_F(TarnisExports, InitNestsAndDeInitStopsTheSocketLayer) {
  // No device: on Windows its remote form would hold a start of the process's socket layer.
  device_->stop();
  ASSERT_EQ(tarnis_Init(), 0);  // second start (SetUp made the first)
  EXPECT_EQ(tarnis_DeInit(), 0);
  ASSERT_EQ(tarnis_Open(&context_, nullptr), 0);  // still started once
  EXPECT_EQ(tarnis_IsOpen(context_), 1);
  EXPECT_STREQ(context_->szAddress, "");
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;
  EXPECT_EQ(tarnis_DeInit(), 0);  // stopped now
  EXPECT_EQ(tarnis_Open(&context_, nullptr), -2);
  ASSERT_NE(context_, nullptr);
  EXPECT_EQ(tarnis_IsOpen(context_), 0);
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;
  ASSERT_EQ(tarnis_Init(), 0);  // for TearDown's DeInit
}

TEST_F(TarnisExports, WindowTakesEveryNotificationAndDeInitForgetsIt) {
  ASSERT_EQ(tarnis_SetupNotifyMessage(RecordingWindow()), 0);
  EXPECT_EQ(tarnis_RetrieveNotifyMessageHandle(), RecordingWindow());
  OpenAndConnect();
  WriteFile("fw-window.bin", 1000);
  ASSERT_EQ(tarnis_Upload(context_, "fw-window.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_window_notes.wait_ends(1));
  const auto notes = g_window_notes.copy();
  ExpectSuccessReplies(notes, 1000);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(notes[i].posted);  // replies are sent
  EXPECT_TRUE(notes[6].posted);                               // the end is posted, word 0
  EXPECT_TRUE(g_callback_notes.copy().empty());
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;

  // DeInit clears the window; the callback stays.
  EXPECT_EQ(tarnis_DeInit(), 0);
  EXPECT_EQ(tarnis_RetrieveNotifyMessageHandle(), nullptr);
  ASSERT_EQ(tarnis_Init(), 0);
  OpenAndConnect();
  ASSERT_EQ(tarnis_Upload(context_, "fw-window.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  ExpectSuccessReplies(g_callback_notes.copy(), 1000);
  EXPECT_EQ(g_window_notes.copy().size(), 7u);
}

TEST_F(TarnisExports, RefusedConnectionWaitsTheFullTimeoutAndEndsOnce) {
  ASSERT_EQ(tarnis_Open(&context_, nullptr), 0);
  const int port = loopback::closed_port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tarnis_Connect(context_, "127.0.0.1", port, 1), -2);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 990ms);
  // The end arrived during the wait, not after it.
  const auto notes = g_callback_notes.copy();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].end);
  EXPECT_STREQ(context_->szAddress, "127.0.0.1");
  EXPECT_EQ(context_->nPort, port);
  EXPECT_EQ(context_->hConnectEvent, nullptr);
  EXPECT_EQ(tarnis_Upload(context_, "whatever.bin", "admin", "admin"), -2);
}

TEST_F(TarnisExports, BindToAnAddressThatIsNotLocal) {
  EXPECT_EQ(tarnis_Open(&context_, "192.0.2.1"), -3);
  ASSERT_NE(context_, nullptr);
  EXPECT_STREQ(context_->szAddress, "192.0.2.1");
  EXPECT_EQ(tarnis_IsOpen(context_), 0);
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;
}

TEST_F(TarnisExports, ClosedAndUnconnectedContexts) {
  ASSERT_EQ(tarnis_Open(&context_, nullptr), 0);
  WriteFile("fw-early.bin", 10);
  EXPECT_EQ(tarnis_Upload(context_, "fw-early.bin", "admin", "admin"), -2);
  EXPECT_EQ(tarnis_Close(context_), 0);
  EXPECT_EQ(tarnis_IsOpen(context_), 0);
  EXPECT_EQ(tarnis_Close(context_), -1);
  EXPECT_EQ(tarnis_Upload(context_, "fw-early.bin", "admin", "admin"), -1);
  EXPECT_EQ(tarnis_Connect(context_, "127.0.0.1", port_, 1), -1);
  EXPECT_TRUE(g_callback_notes.copy().empty());
  // tarnis_Remove after tarnis_Close: TearDown.
}

TEST_F(TarnisExports, MissingFileLeavesTheConnectionUsable) {
  OpenAndConnect();
  EXPECT_EQ(tarnis_Upload(context_, "no-such-file.bin", "admin", "admin"), -4);
  EXPECT_EQ(tarnis_Upload(context_, ".", "admin", "admin"), -4);  // not a regular file
  WriteFile("fw-after.bin", 4096);
  ASSERT_EQ(tarnis_Upload(context_, "fw-after.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  ExpectSuccessReplies(g_callback_notes.copy(), 4096);
}

TEST_F(TarnisExports, EmptyFileSendsTheRequestTextAndItsZeroByte) {
  OpenAndConnect();
  WriteFile("fw-empty.bin", 0);
  ASSERT_EQ(tarnis_Upload(context_, "fw-empty.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  const auto notes = g_callback_notes.copy();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "action=upload&status=fail&data=-33&comment=unknown file format");
  const auto journal = device_->journal(devsim::Service::Update);
  ASSERT_EQ(journal.size(), 1u);
  static const unsigned char token[] = {0xe6, 0xa1, 0xa7, 0xc0, 0x9f, 0xac, 0x58, 0xd1, 0xbe, 0xcc, 0x62,
                                        0xdf, 0xee, 0x15, 0x3e, 0xe9, 0x35, 0x9e, 0xc1, 0xfa, 0x5b, 0x29,
                                        0x70, 0x26, 0x4b, 0x79, 0xc5, 0x90, 0x27, 0x46, 0x83, 0x89};
  const std::string text = "action=upload&param=kwcfile&authen=" + std::string(token, token + 32);
  std::string expected("DOOFTEN\0", 8);
  const std::string total = std::to_string(16 + text.size() + 1);
  expected += total + std::string(8 - total.size(), '\0');
  expected += text + std::string(1, '\0');
  EXPECT_TRUE(journal[0].bytes == expected);
}

TEST_F(TarnisExports, DeviceResetMidUploadIsReported) {
  device_->set_fault(devsim::fault::kUpdateResetMidUpload);
  OpenAndConnect();
  WriteFile("fw-reset.bin", 24u * 1024 * 1024);
  EXPECT_EQ(tarnis_Upload(context_, "fw-reset.bin", "admin", "admin"), TARNIS_ERR_SEND_FAILED);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  EXPECT_EQ(tarnis_Upload(context_, "fw-reset.bin", "admin", "admin"), -2);
  std::remove("fw-reset.bin");
}

#ifndef _WIN32
void IgnoreSignal(int) {}
#endif

// The host's SIGPIPE disposition is its own: the first start of the library leaves it as the
// host set it, and an upload that a device cuts off fails with its result while SIGPIPE is at
// its default (a send that raised it would end the test process).
TEST_F(TarnisExports, InitLeavesSigpipeAloneAndACutOffUploadRaisesNone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no SIGPIPE: a send to a reset connection fails with its error";
#else
  ASSERT_EQ(tarnis_DeInit(), 0);  // SetUp's start: the next one is the first again
  for (const testsignal::Handler host : {SIG_DFL, &IgnoreSignal}) {
    const testsignal::Scope scope(SIGPIPE, host);
    ASSERT_EQ(tarnis_Init(), 0);
    EXPECT_TRUE(testsignal::disposition_is(SIGPIPE, host));
    ASSERT_EQ(tarnis_DeInit(), 0);
    EXPECT_TRUE(testsignal::disposition_is(SIGPIPE, host));
  }
  const testsignal::Scope host_default(SIGPIPE, SIG_DFL);
  ASSERT_EQ(tarnis_Init(), 0);
  device_->set_fault(devsim::fault::kUpdateResetMidUpload);
  OpenAndConnect();
  WriteFile("fw-sigpipe.bin", 24u * 1024 * 1024);
  EXPECT_EQ(tarnis_Upload(context_, "fw-sigpipe.bin", "admin", "admin"), TARNIS_ERR_SEND_FAILED);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;
  const auto notes = g_callback_notes.copy();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].end);
  ASSERT_TRUE(device_->wait_for([&] { return !device_->journal(devsim::Service::Update).empty(); }, 10s));
  const auto journal = device_->journal(devsim::Service::Update);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].note, "incomplete payload: reset by the device (fault)");
  EXPECT_EQ(journal[0].bytes.substr(0, 8), std::string("DOOFTEN\0", 8));
  EXPECT_TRUE(testsignal::disposition_is(SIGPIPE, SIG_DFL));
  std::remove("fw-sigpipe.bin");
#endif
}

TEST_F(TarnisExports, PayloadOverTheFramingLimitIsRefusedBeforeSending) {
  OpenAndConnect();
  const std::string text = "action=upload&param=kwcfile&authen=";
  // A sparse file: the request payload would be text + 32 token bytes + 1 + size.
  const long long fits = 99999983LL - static_cast<long long>(text.size()) - 32 - 1;
  { std::ofstream("fw-huge.bin", std::ios::binary); }
  std::filesystem::resize_file("fw-huge.bin", static_cast<std::uintmax_t>(fits + 1));
  EXPECT_EQ(tarnis_Upload(context_, "fw-huge.bin", "admin", "admin"), TARNIS_ERR_TOO_LARGE);
  std::remove("fw-huge.bin");
  EXPECT_TRUE(device_->journal(devsim::Service::Update).empty());
  WriteFile("fw-small.bin", 100);
  ASSERT_EQ(tarnis_Upload(context_, "fw-small.bin", "admin", "admin"), 0);
  ASSERT_TRUE(g_callback_notes.wait_ends(1));
  ExpectSuccessReplies(g_callback_notes.copy(), 100);
}

TEST_F(TarnisExports, CredentialsNeverReachTheLog) {
  {
    ScopedEnv output("DT_DEBUG_OUTPUT", "file:debug-output.txt");
    std::remove("debug-output.txt");
    OpenAndConnect();
    WriteFile("fw-secret.bin", 2000);
    ASSERT_EQ(tarnis_Upload(context_, "fw-secret.bin", "secret-user-7", "pass-word-9"), 0);
    ASSERT_TRUE(g_callback_notes.wait_ends(1));
    ExpectSuccessReplies(g_callback_notes.copy(), 2000);  // the device took the credentials
    EXPECT_EQ(tarnis_Remove(context_), 0);
    context_ = nullptr;
  }
  const std::string debug = ReadAll("debug-output.txt");
  const std::string log = ReadAll("tarnis.log");
  EXPECT_NE(debug.find("_Upload ret 0"), std::string::npos);
  EXPECT_NE(debug.find("_lpCallbackProc _FD_CLOSE"), std::string::npos);
  for (const char* secret : {"secret-user-7", "pass-word-9"}) {
    EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// tarnis_Close while a notification for the context runs: it returns only after the
// notification has returned, frees nothing under it, and nothing is notified afterwards.
TEST_F(TarnisExports, CloseWaitsForARunningNotification) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false, exited = false;
  g_callback_notes.hook = [&](const Note& note) {
    if (note.end) return;
    std::unique_lock<std::mutex> g(m);
    if (inside) return;
    inside = true;
    cv.notify_all();
    cv.wait_for(g, 10s, [&] { return release; });
    exited = true;
  };
  OpenAndConnect();
  WriteFile("fw-close.bin", 5000);
  ASSERT_EQ(tarnis_Upload(context_, "fw-close.bin", "admin", "admin"), 0);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return inside; }));
  }
  std::atomic<bool> closing{false};
  bool exited_at_return = false;
  std::thread closer([&] {
    closing = true;
    EXPECT_EQ(tarnis_Close(context_), 0);
    std::lock_guard<std::mutex> g(m);
    exited_at_return = exited;
  });
  while (!closing.load()) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
    cv.notify_all();
  }
  closer.join();
  EXPECT_TRUE(exited_at_return);
  const std::size_t after_close = g_callback_notes.copy().size();
  EXPECT_LE(after_close, 7u);
  g_callback_notes.hook = nullptr;
  EXPECT_EQ(tarnis_Remove(context_), 0);
  context_ = nullptr;
  EXPECT_EQ(g_callback_notes.copy().size(), after_close);
}

// Replies that arrive together, many to one read of the stream, each reach the callback as its
// own record, in order: the reply's first 2056 bytes over zeros, with nothing left over from a
// longer reply before it. A release from inside the 700th notification ends them there.
struct Burst {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> records;  // whole records as delivered
  std::size_t release_at = 0;        // 0: never
  int32_t release_result = -99;
};
Burst g_burst;

void BurstCallback(_tagTarnisContext* context, _tagTTARNISNOTIFY* record) {
  if (record == nullptr) return;
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> g(g_burst.lock);
    g_burst.records.emplace_back(reinterpret_cast<const char*>(record), sizeof(*record));
    n = g_burst.records.size();
    g_burst.changed.notify_all();
  }
  if (n != g_burst.release_at) return;
  const int32_t result = tarnis_Remove(context);
  std::lock_guard<std::mutex> g(g_burst.lock);
  g_burst.release_result = result;
}

std::string Framed(const std::string& payload) {
  char header[16] = {};
  std::memcpy(header, "DOOFTEN", 7);
  const std::string total = std::to_string(payload.size() + 16);
  std::memcpy(header + 8, total.data(), total.size());
  return std::string(header, sizeof header) + payload;
}

TEST_F(TarnisExports, BurstOfRepliesGivesOneWholeRecordEachAndStopsAtARelease) {
  struct Case {
    const char* label;
    std::size_t release_at;
  };
  for (const Case c : {Case{"all delivered", 0}, Case{"released in the 700th", 700}}) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard<std::mutex> g(g_burst.lock);
      g_burst.records.clear();
      g_burst.release_at = c.release_at;
      g_burst.release_result = -99;
    }
    ASSERT_EQ(tarnis_RegistNotifyCallback(&BurstCallback), 0);
    loopback::Listener listener;
    ASSERT_TRUE(listener.listen(4));
    ASSERT_EQ(tarnis_Open(&context_, "127.0.0.1"), 0);
    ASSERT_EQ(tarnis_Connect(context_, "127.0.0.1", listener.port(), 5), 0);
    loopback::Fd peer = listener.accept();
    ASSERT_TRUE(peer.valid());

    // Every tenth reply is longer than the record (its bytes past 2056 are cut off); the
    // others are short text, so a stale tail would show in the record after a long one.
    std::vector<std::string> expected;
    std::string stream;
    for (int i = 0; i < 2000; ++i) {
      std::string payload = "reply=" + std::to_string(i);
      if (i % 10 == 3) payload += std::string(3000, static_cast<char>('a' + i % 26));
      payload.push_back('\0');
      stream += Framed(payload);
      std::string record = payload.substr(0, sizeof(_tagTTARNISNOTIFY));
      record.resize(sizeof(_tagTTARNISNOTIFY), '\0');
      expected.push_back(record);
    }
    ASSERT_TRUE(loopback::send_all(peer.get(), stream));

    if (c.release_at == 0) {
      {
        std::unique_lock<std::mutex> g(g_burst.lock);
        ASSERT_TRUE(g_burst.changed.wait_for(g, 20s, [&] { return g_burst.records.size() >= expected.size(); }));
      }
      EXPECT_EQ(tarnis_Remove(context_), 0);
    }
    context_ = nullptr;
    // The client is gone once its socket is: the peer then reads the end of the stream.
    char sink[256];
    long got = -1;
    while (loopback::wait_readable(peer.get(), 10s) && (got = loopback::receive(peer.get(), sink, sizeof sink)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the library closed the connection";

    std::lock_guard<std::mutex> g(g_burst.lock);
    const std::size_t want = c.release_at == 0 ? expected.size() : c.release_at;
    ASSERT_EQ(g_burst.records.size(), want) << "nothing after the release";
    if (c.release_at != 0) {
      EXPECT_EQ(g_burst.release_result, 0);
    }
    for (std::size_t i = 0; i < want; ++i) {
      ASSERT_EQ(g_burst.records[i], expected[i]) << "reply " << i;
    }
  }
}

// A host releases its context from inside a notification for it, by every route: the callback
// (on the worker), the platform's ready window (its own thread; the worker waits in the send
// for it) and a host's window that hands the message over to another thread. Once the release
// has been asked for, nothing more is notified; the device still has the whole upload, and the
// worker and its socket are gone.
enum class Route { Callback, ReadyWindow, HandoverWindow };
struct ReleaseCase {
  std::string label;
  Route route;
  bool on_end;  // released in the end notification, else in the first reply
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.label; }

struct Releaser {
  std::mutex lock;
  std::condition_variable changed;
  _tagTarnisContext* context = nullptr;
  bool on_end = false;
  bool released = false;
  int32_t result = -99;

  // Runs inside the notification, on whatever thread the route uses.
  void notified(_tagTTARNISNOTIFY* record) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (released || (record == nullptr) != on_end) return;
    }
    const int32_t r = tarnis_Remove(context);
    std::lock_guard<std::mutex> g(lock);
    result = r;
    released = true;
    changed.notify_all();
  }
  bool wait_released(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, bound, [&] { return released; });
  }
};
Releaser g_releaser;

void ReleasingCallback(_tagTarnisContext* context, _tagTTARNISNOTIFY* record) {
  g_callback_notes.add(FromRecord(context, record));
  g_releaser.notified(record);
}

intptr_t ReleasingProcedure(void*, unsigned int, uintptr_t wparam, intptr_t) {
  auto* record = reinterpret_cast<_tagTTARNISNOTIFY*>(wparam);
  g_window_notes.add(FromRecord(nullptr, record));
  g_releaser.notified(record);
  return 0;
}

class ReleaseInside : public TarnisExports, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseInside, ReturnsAtOnceAndNothingFollows) {
  const ReleaseCase& c = GetParam();
#ifdef _WIN32
  if (c.route == Route::HandoverWindow)
    GTEST_SKIP() << "a host record that hands messages over is the POSIX form of a window; on Windows every "
                    "window runs its procedure on its own thread, as the ready window does";
#endif
  const std::string file = "fw-release-" + c.label + ".bin";  // cases may run side by side
  WriteFile(file, 5000);
  ASSERT_EQ(tarnis_RegistNotifyCallback(&ReleasingCallback), 0);
  g_releaser.released = false;
  g_releaser.on_end = c.on_end;
  std::optional<platform::ThreadWindow> ready;
  if (c.route == Route::ReadyWindow) tarnis_SetupNotifyMessage(ready.emplace(&ReleasingProcedure, nullptr).handle());
#ifndef _WIN32
  std::optional<testcommon::HandoverWindow> handover;
  if (c.route == Route::HandoverWindow)
    tarnis_SetupNotifyMessage(handover.emplace(&ReleasingProcedure, nullptr).handle());
#endif
  counts::LeakGuard guard;

  OpenAndConnect();
  g_releaser.context = context_;
  ASSERT_EQ(tarnis_Upload(context_, file.c_str(), "admin", "admin"), 0);
  // Far less than any wait for the worker: the release does not wait for its own notification.
  ASSERT_TRUE(g_releaser.wait_released(5s)) << "the release inside the notification returned";
  context_ = nullptr;
  EXPECT_EQ(g_releaser.result, 0);
  EXPECT_TRUE(device_->wait_for(
      [&] {
        const auto j = device_->journal(devsim::Service::Update);
        return !j.empty() && j.back().note == "upload ok";
      },
      5s));
  guard.expect_back();  // the worker has ended: nothing can be notified any more
  tarnis_SetupNotifyMessage(nullptr);
  ready.reset();
#ifndef _WIN32
  handover.reset();
#endif

  const std::vector<Note> notes = (c.route == Route::Callback ? g_callback_notes : g_window_notes).copy();
  if (c.on_end) {
    ExpectSuccessReplies(notes, 5000);
  } else {
    ASSERT_EQ(notes.size(), 1u) << "nothing after the release";
    EXPECT_EQ(notes[0].text, Text(kSuccess[0], 5000));
  }
  EXPECT_TRUE((c.route == Route::Callback ? g_window_notes : g_callback_notes).copy().empty());
  std::remove(file.c_str());
}

const ReleaseCase kReleaseCases[] = {
    {"callback_reply", Route::Callback, false},
    {"callback_end", Route::Callback, true},
    {"ready_window_reply", Route::ReadyWindow, false},
    {"ready_window_end", Route::ReadyWindow, true},
    {"handover_window_reply", Route::HandoverWindow, false},
    {"handover_window_end", Route::HandoverWindow, true},
};
INSTANTIATE_TEST_SUITE_P(Routes, ReleaseInside, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return info.param.label; });

}  // namespace
