// The upload library (libtarnis.so, through its exports) against every fault of the device's
// update port: each upload ends with the right replies and one end of the connection (or, for a
// device that never answers, is ended by the caller), and leaves no descriptor or thread.
#ifndef _WIN32
#  include <malloc.h>
#endif
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tarnis.h>
#include "tests/common/scoped_env.h"
#include "tests/e2e/fault_support.h"

namespace {

using namespace faults;
using Strings = std::vector<std::string>;

// What the notification callback received: reply texts, and how many ends.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  Strings replies;
  int ends = 0;
  bool reply_after_end = false;

  void clear() {
    std::lock_guard g(lock);
    replies.clear();
    ends = 0;
    reply_after_end = false;
  }
  bool wait_end(std::chrono::milliseconds bound) {
    std::unique_lock g(lock);
    return changed.wait_for(g, bound, [&] { return ends > 0; });
  }
};
Received g_received;

void Callback(_tagTarnisContext*, _tagTTARNISNOTIFY* record) {
  std::lock_guard g(g_received.lock);
  if (record == nullptr) {
    ++g_received.ends;
  } else {
    if (g_received.ends > 0) g_received.reply_after_end = true;
    g_received.replies.emplace_back(record->szText, strnlen(record->szText, sizeof record->szText));
  }
  g_received.changed.notify_all();
}

// A firmware file of `size` bytes in a pattern that shows where a cut or a shift happened.
std::string WritePatternedFile(const std::string& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A device that serves only its update port, with `fault` (none when its name is empty).
devsim::DeviceSimConfig UpdatePortOnly(const FaultSpec& fault) {
  devsim::DeviceSimConfig cfg;
  cfg.rtsp_port = cfg.http_port = cfg.upgrade_port = -1;
  small_pacing(cfg);
  fault.apply(cfg);
  return cfg;
}

// The replies the callback was handed, in order, and how many ends; nothing after an end.
void ExpectNotified(const Strings& replies, int ends) {
  std::lock_guard g(g_received.lock);
  EXPECT_EQ(g_received.replies, replies);
  EXPECT_EQ(g_received.ends, ends);
  EXPECT_FALSE(g_received.reply_after_end);
}

Strings Success(std::size_t size, int steps = 4,
                const std::string& last = "action=firm&status=ok&data=1&comment=update success") {
  Strings out{"action=upload&status=recv&data=" + std::to_string(size) + "&comment=firmware received"};
  for (int i = 1; i <= steps; ++i) {
    const std::string p = std::to_string(i * 100 / steps);
    out.push_back("action=progress&status=do&data=" + p + "&ui_prog=" + p);
  }
  out.push_back(last);
  return out;
}

constexpr std::size_t kSmall = 200 * 1000;
// The slow reader takes about 50 kB a second through its 4 KiB receive buffer.
constexpr std::size_t kSlow = 64 * 1024;
constexpr std::size_t kLarge = 16u * 1024 * 1024;  // more than loopback's socket buffers hold

struct UploadCase {
  std::string label;
  FaultSpec fault;
  std::size_t file_size;
  std::vector<int> upload_results;  // what tarnis_Upload may return
  Strings replies;                  // reply texts, in order
  bool ends;                        // the end of the connection is notified (else the caller ends it)
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.label; }

const UploadCase kCases[] = {
    {"no_fault", {}, kSmall, {0}, Success(kSmall), true},
    {"refused_login",
     {devsim::fault::kUpdateRefuseLogin, ""},
     kSmall,
     {0},
     {"action=upload&status=fail&data=-46&comment=invalid id or password"},
     true},
    // The device takes the upload and stays silent with the connection open: nothing arrives,
    // and tarnis_Remove ends the connection without a notification.
    {"never_answers", {devsim::fault::kUpdateNoAnswer, ""}, kSmall, {0}, {}, false},
    // The reset comes while the send is still running (or, at worst, just after it went out
    // whole into the socket buffers).
    {"reset_mid_upload", {devsim::fault::kUpdateResetMidUpload, ""}, kLarge, {TARNIS_ERR_SEND_FAILED, 0}, {}, true},
    // The first reply is cut off by the close: that packet is lost, the end is notified.
    {"close_mid_packet", {devsim::fault::kUpdateCloseMidPacket, ""}, kSmall, {0}, {}, true},
    // Replies with a wrong magic are refused with everything pending behind them.
    {"bad_magic", {devsim::fault::kUpdateBadMagic, ""}, kSmall, {0}, {}, true},
    {"split_header", {devsim::fault::kUpdateSplitHeader, ""}, kSmall, {0}, Success(kSmall), true},
    {"small_slow_pieces", {devsim::fault::kUpdateManyPieces, ""}, kSmall, {0}, Success(kSmall), true},
    {"reply_flood", {devsim::fault::kUpdateFlood, "300"}, kSmall, {0}, Success(kSmall, 300), true},
    // A length the payload never fills: the packet is cut short by the close and lost.
    {"absurd_length", {devsim::fault::kUpdateAbsurdLength, ""}, kSmall, {0}, {}, true},
    // Lengths that are not a total of a packet at all: refused like a wrong magic.
    {"absurd_length_text", {devsim::fault::kUpdateAbsurdLength, "12ab"}, kSmall, {0}, {}, true},
    {"absurd_length_short", {devsim::fault::kUpdateAbsurdLength, "5"}, kSmall, {0}, {}, true},
    {"absurd_length_header_only", {devsim::fault::kUpdateAbsurdLength, "16"}, kSmall, {0}, {}, true},
    {"slow_reader", {devsim::fault::kUpdateSlowRead, ""}, kSlow, {0}, Success(kSlow), true},
    {"device_failure",
     {devsim::fault::kUpdateResult, "-12"},
     kSmall,
     {0},
     Success(kSmall, 4, "action=firm&status=fail&data=-12&comment=update failed"),
     true},
    // Blanks after the length digits are padding: every reply arrives.
    {"padded_length", {devsim::fault::kUpdatePaddedLength, ""}, kSmall, {0}, Success(kSmall), true},
    // A header announcing 99,999,999 bytes, then silence: nothing arrives, tarnis_Remove ends it.
    {"huge_length_silent", {devsim::fault::kUpdateHugeLengthSilent, ""}, kSmall, {0}, {}, false},
};

class UploadFaults : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadFaults, UploadEndsRightAndLeavesNothing) {
  const UploadCase& c = GetParam();
  const std::string file = "fw-" + case_name(c.label) + ".bin";
  WritePatternedFile(file, c.file_size);
  g_received.clear();
  LeakGuard guard;
  {
    devsim::DeviceSimConfig cfg = UpdatePortOnly(c.fault);
    devsim::DeviceSim dev(cfg);
    std::string error;
    ASSERT_TRUE(dev.start(&error)) << error;

    ASSERT_EQ(tarnis_RegistNotifyCallback(&Callback), 0);
    ASSERT_EQ(tarnis_Init(), 0);
    _tagTarnisContext* context = nullptr;
    ASSERT_EQ(tarnis_Open(&context, "127.0.0.1"), 0);
    ASSERT_EQ(tarnis_Connect(context, "127.0.0.1", dev.port(devsim::Service::Update), 2), 0);
    const int sent = tarnis_Upload(context, file.c_str(), "admin", "admin");
    EXPECT_NE(std::find(c.upload_results.begin(), c.upload_results.end(), sent), c.upload_results.end()) << sent;

    if (c.ends) {
      EXPECT_TRUE(g_received.wait_end(10s)) << "no end of the connection";
    } else {
      // The device's journal says when it has gone silent.
      EXPECT_TRUE(dev.wait_for(
          [&] {
            const auto j = dev.journal(devsim::Service::Update);
            return !j.empty() &&
                   (j.back().note == "no answer (fault)" || j.back().note == "header only, then silent (fault)");
          },
          10s));
    }
    EXPECT_EQ(tarnis_Remove(context), 0);
    ExpectNotified(c.replies, c.ends ? 1 : 0);
    tarnis_RegistNotifyCallback(nullptr);
    tarnis_DeInit();
    dev.stop();
  }
  guard.expect_back();
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(UpdatePort, UploadFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param.label); });

#ifndef _WIN32
// Bytes the kernel holds unread on each established loopback connection of this host to
// `port`: a client has read everything its device sent once its entry shows 0.
std::vector<unsigned long> UnreadFrom(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  std::vector<unsigned long> unread;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "01" || std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != port) continue;
    unread.push_back(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return unread;
}

// Bytes the process holds from the heap.
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
#endif

// 64 connections each receive a header that announces 99,999,999 bytes and then nothing. Once
// every client has read its header, the heap holds no more than a small share of what the
// headers announced (6.4 GB in all); releasing the contexts leaves no descriptor or thread.
TEST(UploadFaultsMany, AnnouncedLengthsAreNotAllocatedAhead) {
#ifdef _WIN32
  GTEST_SKIP() << "reads the kernel's unread byte counts of each connection (/proc/net/tcp) and the C "
                  "library's heap counters (mallinfo2), which Windows does not offer";
#else
  constexpr int kContexts = 64;
  constexpr std::size_t kBound = 256u << 20;  // 4 MiB a connection; announcing asks 95 MiB each
  const std::string file = "fw-announced.bin";
  std::ofstream(file, std::ios::binary) << std::string(100, 'F');
  g_received.clear();
  LeakGuard guard;
  {
    devsim::DeviceSimConfig cfg = UpdatePortOnly({devsim::fault::kUpdateHugeLengthSilent, ""});
    cfg.limits.max_connections = kContexts;
    // Every context connects before any uploads: the device must not give the first connections
    // up as silent while the last ones connect (a slow, loaded machine takes seconds for 64).
    cfg.limits.io_timeout_ms = 60000;
    devsim::DeviceSim dev(cfg);
    std::string error;
    ASSERT_TRUE(dev.start(&error)) << error;
    const int port = dev.port(devsim::Service::Update);
    ASSERT_EQ(tarnis_RegistNotifyCallback(&Callback), 0);
    ASSERT_EQ(tarnis_Init(), 0);
    std::vector<_tagTarnisContext*> contexts(kContexts, nullptr);
    for (auto*& context : contexts) {
      ASSERT_EQ(tarnis_Open(&context, "127.0.0.1"), 0);
      ASSERT_EQ(tarnis_Connect(context, "127.0.0.1", port, 5), 0);
    }
    const std::size_t before = HeapInUse();
    for (auto* context : contexts) EXPECT_EQ(tarnis_Upload(context, file.c_str(), "admin", "admin"), 0);
    EXPECT_TRUE(dev.wait_for(
        [&] {
          std::size_t silent = 0;
          for (const auto& entry : dev.journal(devsim::Service::Update))
            silent += entry.note == "header only, then silent (fault)" ? 1 : 0;
          return silent == kContexts;
        },
        20s));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<unsigned long> unread = UnreadFrom(port);
    while ((unread.size() != kContexts || std::count(unread.begin(), unread.end(), 0ul) != kContexts) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);  // polling the kernel's table, not waiting for an event
      unread = UnreadFrom(port);
    }
    EXPECT_EQ(std::count(unread.begin(), unread.end(), 0ul), kContexts) << "every client has read its header";
    const std::size_t after = HeapInUse();
    EXPECT_LT(after > before ? after - before : 0, kBound) << "heap grew by " << (after - before);

    for (auto* context : contexts) EXPECT_EQ(tarnis_Remove(context), 0);
    ExpectNotified({}, 0);
    const auto journal = dev.journal(devsim::Service::Update);
    ASSERT_EQ(journal.size(), 2u * kContexts);  // the upload, then the lone header, per connection
    for (const auto& entry : journal) {
      if (entry.note == "upload ok") {
        EXPECT_EQ(entry.bytes.substr(0, 8), std::string("DOOFTEN\0", 8));
        EXPECT_TRUE(entry.bytes.ends_with(std::string(1, '\0') + std::string(100, 'F')));
      } else {
        EXPECT_EQ(entry.note, "header only, then silent (fault)");
        EXPECT_EQ(entry.bytes, std::string("DOOFTEN\0"
                                           "99999999",
                                           16));
      }
    }
    tarnis_RegistNotifyCallback(nullptr);
    tarnis_DeInit();
    dev.stop();
  }
  guard.expect_back();
  std::remove(file.c_str());
#endif
}

// Devices that hold the upload up or half-close while it goes out. The send stall bound is
// shortened through its setting, so that a pause longer than it needs no minute. What the
// device received shows whether the frame went out whole, and that a cut-off frame is never
// followed by another one on the same connection.
struct SendCase {
  std::string label;
  FaultSpec fault;
  std::string stall_ms;  // TARNIS_SEND_STALL_MS
  int upload_result;
  std::optional<int> retry_result;  // a second tarnis_Upload on the same context
  std::string device_note;          // the device's journal note for the connection
  bool frame_whole;                 // else a cut-off prefix of it
  Strings replies;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.label; }

const SendCase kSendCases[] = {
    {"read_pause_within_the_bound",
     {devsim::fault::kUpdateReadPause, "1000"},
     "5000",
     0,
     std::nullopt,
     "upload ok",
     true,
     Success(kLarge)},
    // No bound (0): the send waits for the device however long it pauses.
    {"read_pause_without_a_bound",
     {devsim::fault::kUpdateReadPause, "1000"},
     "0",
     0,
     std::nullopt,
     "upload ok",
     true,
     Success(kLarge)},
    // A setting past the most (or not a number) is the default bound of ten minutes, never a
    // bound that ends the send at once.
    {"read_pause_with_a_setting_past_the_most",
     {devsim::fault::kUpdateReadPause, "1000"},
     "99999999999999999999",
     0,
     std::nullopt,
     "upload ok",
     true,
     Success(kLarge)},
    // The send is given up: the connection is closed with the end notification, and a retry is
    // refused instead of starting a frame inside the cut-off one.
    {"read_pause_beyond_the_bound",
     {devsim::fault::kUpdateReadPause, "1500"},
     "300",
     TARNIS_ERR_SEND_FAILED,
     TARNIS_ERR_NOT_CONNECTED,
     "incomplete payload: closed by the client",
     false,
     {}},
    // The device shuts its sending side and keeps reading: the upload goes out whole, the close
    // is reported after it.
    {"half_close_while_receiving",
     {devsim::fault::kUpdateHalfClose, ""},
     "5000",
     0,
     TARNIS_ERR_NOT_CONNECTED,
     "upload read after a half-close (fault)",
     true,
     {}},
};

// The frame as the device received it: 16-byte header, request text, a zero byte, the file.
void ExpectFrame(const std::string& raw, const std::string& file, bool whole) {
  ASSERT_GT(raw.size(), 16u);
  const std::size_t nul = raw.find('\0', 16);
  ASSERT_NE(nul, std::string::npos);
  EXPECT_EQ(std::stoul(raw.substr(8, 8)), nul + 1 + file.size()) << "announced total";
  const std::string got = raw.substr(nul + 1);
  if (whole) {
    EXPECT_TRUE(got == file) << "the file went out whole";
  } else {
    EXPECT_LT(got.size(), file.size()) << "cut off";
    EXPECT_TRUE(got == file.substr(0, got.size())) << "nothing but the file's own bytes follow the text";
  }
}

class SendFaults : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendFaults, TheFrameGoesOutWholeOrTheConnectionEnds) {
  const SendCase& c = GetParam();
  const std::string file = "fw-" + case_name(c.label) + ".bin";
  const std::string bytes = WritePatternedFile(file, kLarge);
  g_received.clear();
  ScopedEnv stall("TARNIS_SEND_STALL_MS", c.stall_ms);
  LeakGuard guard;
  {
    devsim::DeviceSimConfig cfg = UpdatePortOnly(c.fault);
    cfg.limits.fault_pause_ms = 200;  // the half-close is seen while the upload is held up
    devsim::DeviceSim dev(cfg);
    std::string error;
    ASSERT_TRUE(dev.start(&error)) << error;

    ASSERT_EQ(tarnis_RegistNotifyCallback(&Callback), 0);
    ASSERT_EQ(tarnis_Init(), 0);
    _tagTarnisContext* context = nullptr;
    ASSERT_EQ(tarnis_Open(&context, "127.0.0.1"), 0);
    ASSERT_EQ(tarnis_Connect(context, "127.0.0.1", dev.port(devsim::Service::Update), 2), 0);
    EXPECT_EQ(tarnis_Upload(context, file.c_str(), "admin", "admin"), c.upload_result);
    if (c.retry_result) {
      EXPECT_EQ(tarnis_Upload(context, file.c_str(), "admin", "admin"), *c.retry_result);
    }
    EXPECT_TRUE(g_received.wait_end(10s)) << "no end of the connection";
    ASSERT_TRUE(dev.wait_for(
        [&] {
          const auto j = dev.journal(devsim::Service::Update);
          return !j.empty() && j.back().note == c.device_note;
        },
        10s));
    EXPECT_EQ(tarnis_Remove(context), 0);
    const auto journal = dev.journal(devsim::Service::Update);
    ASSERT_EQ(journal.size(), 1u) << "one connection, one frame";
    ExpectFrame(journal[0].bytes, bytes, c.frame_whole);
    ExpectNotified(c.replies, 1);
    tarnis_RegistNotifyCallback(nullptr);
    tarnis_DeInit();
    dev.stop();
  }
  guard.expect_back();
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(UpdatePort, SendFaults, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return case_name(info.param.label); });

}  // namespace

std::vector<std::string> faults::upload_faults() {
  std::vector<std::string> names;
  for (const UploadCase& c : kCases) names.push_back(c.fault.name());
  for (const SendCase& c : kSendCases) names.push_back(c.fault.name());
  return names;
}
