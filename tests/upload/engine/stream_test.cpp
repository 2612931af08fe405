// The receive and send sides of the framing on a real loopback connection, where the test
// decides how the bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net_event_socket.h"
#include "platform/winsock_error.h"
#ifndef _WIN32
#  include "tests/common/signal_scope.h"
#endif
#include "tests/upload/engine/engine_test_support.h"
#include "tests/upload/engine/queue_probe.h"
#include "upload/dbg_log.h"
#include "upload/engine/socket_common.h"

namespace {

using namespace std::chrono_literals;
using enginetest::header_for;
using enginetest::packet;
using enginetest::pattern;
namespace ne = platform::net_event;

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    DbgSetup(1, "tarnis:", nullptr);
    ASSERT_EQ(sock.open(), 0);
    ASSERT_EQ(sock.bind("127.0.0.1", 0), 0);
    sock.select_events(ne::kAll);
    ASSERT_EQ(sock.connect("127.0.0.1", listener.port()), 10035);
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_NE(wait_for(ne::kConnect) & ne::kConnect, 0u);
  }

  // Waits (bounded) until one of `wanted` has been recorded; returns every event seen.
  unsigned wait_for(unsigned wanted, std::chrono::milliseconds bound = 5s) {
    unsigned seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((seen & wanted) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      platform::Waitable* w[] = {&sock};
      if (platform::wait_any(w, left).kind != platform::WaitResult::Kind::Signalled) break;
      platform::NetworkEvents events;
      if (sock.enumerate(events) != 0) break;
      seen |= events.events;
    }
    return seen;
  }
  // The peer sends the bytes; the test goes on once FD_READ says they are there.
  void deliver(const std::string& bytes) {
    ASSERT_TRUE(peer.send_all(bytes));
    ASSERT_NE(wait_for(ne::kRead) & ne::kRead, 0u);
  }
  bool logged(const std::string& text) { return capture.contains("tarnis:" + text); }
  ReceiveStep receive() { return common._ReceivingPacket(sock, size, &common.InQueue()); }
  std::string take() {
    int n = 0;
    if (common.ReceivePacket(nullptr, n) != TakeResult::Ok) return "<none>";
    std::string s(static_cast<std::size_t>(n), '\0');
    common.ReceivePacket(s.data(), n);
    return s;
  }

  enginetest::SocketLayerScope layer;
  enginetest::Listener listener;
  platform::NetEventSocket sock;
  enginetest::PeerConnection peer;
  CSocketCommon common;
  enginetest::DebugCapture capture;
  int size = -1;
};

TEST_F(Stream, HeaderInTwoPartsIsKept) {
  const std::string payload = pattern(300);
  const std::string bytes = packet(payload);
  deliver(bytes.substr(0, 10));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  deliver(bytes.substr(10));
  EXPECT_EQ(receive(), ReceiveStep::Queued);
  EXPECT_EQ(size, 300);
  EXPECT_EQ(take(), payload);
}

TEST_F(Stream, HeaderWhosePayloadComesLaterIsKept) {
  const std::string payload = pattern(500);
  deliver(header_for(500));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  EXPECT_EQ(common.InQueue().GetPartialTotal(), 500);
  EXPECT_EQ(common.InQueue().GetPartialSize(), 0);
  EXPECT_EQ(receive(), ReceiveStep::Incomplete) << "an event that finds nothing keeps the packet";
  deliver(payload);
  EXPECT_EQ(receive(), ReceiveStep::Queued);
  EXPECT_EQ(take(), payload);
}

TEST_F(Stream, PayloadInThreePiecesOverThreeEvents) {
  const std::string payload = pattern(3000);
  deliver(header_for(3000) + payload.substr(0, 1000));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  EXPECT_EQ(receive(), ReceiveStep::Incomplete) << "nothing more yet: the assembly stays";
  EXPECT_EQ(common.InQueue().GetPartialSize(), 1000);
  deliver(payload.substr(1000, 1500));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  EXPECT_EQ(common.InQueue().GetPartialSize(), 2500);
  EXPECT_EQ(CPacketQueueProbe::Count(common.InQueue()), 0);
  deliver(payload.substr(2500));
  EXPECT_EQ(receive(), ReceiveStep::Queued);
  EXPECT_EQ(size, 3000);
  EXPECT_EQ(common.InQueue().GetPartialTotal(), 0);
  EXPECT_EQ(take(), payload);
}

TEST_F(Stream, CloseInMidPacketLosesIt) {
  deliver(header_for(100) + pattern(40));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  peer.close();
  ASSERT_NE(wait_for(ne::kClose) & ne::kClose, 0u);
  EXPECT_EQ(receive(), ReceiveStep::Truncated);
  EXPECT_TRUE(logged("-P- 헤더에 있는 데이터 크기가 잘못된거 아냐?(0) \r\n"));
  EXPECT_EQ(common.InQueue().GetPartialTotal(), 0);
  EXPECT_EQ(receive(), ReceiveStep::Nothing);
}

TEST_F(Stream, CloseAfterPartOfAPayloadInOneCall) {
#ifdef _WIN32
  GTEST_SKIP() << "Winsock announces a graceful close only once the data before it has been read, so no event "
                  "says that the end of the stream waits behind the data before the one read that meets both";
#endif
  ASSERT_TRUE(peer.send_all(header_for(100) + pattern(40)));
  peer.close();
  ASSERT_NE(wait_for(ne::kClose) & ne::kClose, 0u);
  EXPECT_EQ(receive(), ReceiveStep::Truncated);
  EXPECT_TRUE(logged("-PG- 헤더에 있는 데이터 크기가 잘못된거 아냐?(0) \r\n"));
  EXPECT_EQ(CPacketQueueProbe::Count(common.InQueue()), 0);
}

TEST_F(Stream, BadHeadersAreRefusedAndPendingInputDiscarded) {
  struct Case {
    std::string header;
    std::string message;
  };
  const Case cases[] = {
      {std::string("XOOFTEN\0"
                   "1250\0\0\0\0",
                   16),
       "받기 Header에 사인이 안맞아??? (XOOFTEN,1250) \r\n"},
      {std::string("DOOFTEN\0"
                   "15\0\0\0\0\0\0",
                   16),
       "받기 Header에 사인이 안맞아??? (DOOFTEN,15) \r\n"},
      {std::string("DOOFTEN\0"
                   "abc\0\0\0\0\0",
                   16),
       "받기 Header에 사인이 안맞아??? (DOOFTEN,abc) \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    capture.clear();
    deliver(c.header + pattern(700) + packet("lost too"));
    EXPECT_EQ(receive(), ReceiveStep::BadHeader);
    EXPECT_TRUE(logged(c.message));
    EXPECT_EQ(common._ReceivingPacket(sock, size, nullptr), ReceiveStep::Nothing);
    EXPECT_EQ(receive(), ReceiveStep::Nothing) << "nothing is left after the discard";
    deliver(packet("next"));
    EXPECT_EQ(receive(), ReceiveStep::Queued);
    EXPECT_EQ(take(), "next");
  }
}

TEST_F(Stream, PacketWithoutPayloadIsSkipped) {
  deliver(header_for(0) + packet("after"));
  EXPECT_EQ(receive(), ReceiveStep::Nothing);
  EXPECT_EQ(receive(), ReceiveStep::Queued);
  EXPECT_EQ(take(), "after");
}

// Packets are read ahead in blocks of the receive buffer's size; headers and payloads that
// straddle a block's end, and payloads larger than a block, come out whole and in order.
TEST_F(Stream, PacketsAcrossReadAheadBlocksComeOutWhole) {
  const std::vector<std::size_t> sizes = {1, 102399, 7, 102400 - 16, 150000, 3, 102400, 16, 250000, 5};
  std::string bytes;
  for (std::size_t i = 0; i < sizes.size(); ++i) bytes += packet(pattern(sizes[i], static_cast<unsigned>(i)));
  auto sending = std::async(std::launch::async, [&] { return peer.send_all(bytes); });
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ReceiveStep r;
    while ((r = receive()) == ReceiveStep::Incomplete || (r == ReceiveStep::Nothing && !common.HasBufferedInput()))
      ASSERT_NE(wait_for(ne::kRead) & ne::kRead, 0u) << "packet " << i;
    ASSERT_EQ(r, ReceiveStep::Queued);
    EXPECT_EQ(size, static_cast<int>(sizes[i]));
    EXPECT_EQ(take(), pattern(sizes[i], static_cast<unsigned>(i))) << "packet " << i;
  }
  EXPECT_TRUE(sending.get());
  EXPECT_FALSE(common.HasBufferedInput());
}

// A header alone reserves at most the first step (128 KiB), however much it announces; a packet
// that does arrive grows its buffer with the bytes, never past twice what has come, and is
// queued whole.
TEST_F(Stream, AnnouncedLengthIsNotAllocatedBeforeTheBytesArrive) {
  constexpr int kFirstStep = 128 * 1024;
  deliver(std::string("DOOFTEN\0"
                      "99999999",
                      16) +
          pattern(10));
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  EXPECT_EQ(common.InQueue().GetPartialTotal(), 99999983);
  EXPECT_EQ(common.InQueue().GetPartialSize(), 10);
  EXPECT_LE(common.InQueue().GetPartialCapacity(), kFirstStep);
  common._ReceivingPacket(sock, size, nullptr);  // as the engine does on a bad header
  common.InQueue().DropPartial();

  const std::size_t n = 5u * 1024 * 1024 + 3;
  const std::string payload = pattern(n, 5);
  auto sending = std::async(std::launch::async, [&] { return peer.send_all(packet(payload)); });
  ReceiveStep r;
  while ((r = receive()) == ReceiveStep::Incomplete || r == ReceiveStep::Nothing) {
    const int arrived = common.InQueue().GetPartialSize();
    EXPECT_LE(common.InQueue().GetPartialCapacity(), std::max(kFirstStep, 2 * arrived)) << arrived;
    ASSERT_NE(wait_for(ne::kRead) & ne::kRead, 0u) << arrived;
  }
  EXPECT_TRUE(sending.get());
  ASSERT_EQ(r, ReceiveStep::Queued);
  EXPECT_EQ(size, static_cast<int>(n));
  EXPECT_TRUE(take() == payload);
}

// The whole packets of a read go over as batches that keep the bytes where they were read: a
// batch still queued keeps its bytes while the reader reads on, a packet not yet whole is left
// to the single-packet path, which completes it, and a bad header stops the batch before it.
TEST_F(Stream, BatchesKeepTheirBytesWhileTheReaderReadsOn) {
  auto batch = [&](int most) {
    int count = -1;
    const std::optional<ReceiveStep> r = common._ReceivingBatch(sock, most, count, common.InQueue());
    return r ? std::to_string(static_cast<int>(*r)) + "/" + std::to_string(count) : std::string("none");
  };
  const std::string queued = std::to_string(static_cast<int>(ReceiveStep::Queued));
  std::string first;
  for (int i = 0; i < 5; ++i) first += packet("first " + std::to_string(i));
  const std::string next = packet(pattern(300, 3));
  deliver(first + next.substr(0, 100));
  EXPECT_EQ(batch(3), queued + "/3") << "the bound";
  EXPECT_EQ(batch(100), queued + "/2");
  EXPECT_EQ(batch(100), "none") << "the packet not yet whole";
  EXPECT_EQ(receive(), ReceiveStep::Incomplete);
  deliver(next.substr(100) + packet("second 0") + packet("second 1") +
          std::string("DOOFTEM\0"
                      "20\0\0\0\0\0\0",
                      16));
  EXPECT_EQ(receive(), ReceiveStep::Queued) << "completed by the single-packet path";
  EXPECT_EQ(batch(100), queued + "/2") << "read into a buffer of its own: the queued batches still use the first";
  EXPECT_EQ(batch(100), "none") << "the bad header";
  EXPECT_EQ(receive(), ReceiveStep::BadHeader);

  TakenPackets taken;
  ASSERT_EQ(common.TakeQueued(taken), TakeResult::Ok);
  std::vector<std::string> got;
  const char* data = nullptr;
  int n = 0;
  while (taken.Next(data, n)) got.emplace_back(data, static_cast<std::size_t>(n));
  EXPECT_EQ(got, std::vector<std::string>(
                     {"first 0", "first 1", "first 2", "first 3", "first 4", pattern(300, 3), "second 0", "second 1"}));
}

// With nothing read ahead, the batch's own read tells what the stream holds: nothing yet, or its end.
TEST_F(Stream, BatchReadOfAnEmptyOrEndedStreamGivesNothing) {
  int count = -1;
  EXPECT_EQ(common._ReceivingBatch(sock, 10, count, common.InQueue()), ReceiveStep::Nothing);
  EXPECT_EQ(count, 0);
  peer.close();
  ASSERT_NE(wait_for(ne::kClose) & ne::kClose, 0u);
  EXPECT_EQ(common._ReceivingBatch(sock, 10, count, common.InQueue()), ReceiveStep::Nothing);
  EXPECT_EQ(CPacketQueueProbe::Count(common.InQueue()), 0);
}

TEST_F(Stream, TwentyFirstPacketIsLostWhileTheQueueIsFull) {
  std::string bytes;
  for (int i = 0; i < 22; ++i) bytes += packet("packet " + std::to_string(i));
  deliver(bytes);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(receive(), ReceiveStep::Queued);
  }
  EXPECT_EQ(receive(), ReceiveStep::NotQueued);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(logged("m_ReceivingPacket - m_InQue 큐 풀이다. \r\n"));
  EXPECT_EQ(take(), "packet 0");
  EXPECT_EQ(receive(), ReceiveStep::Queued);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(take(), "packet " + std::to_string(i));
  EXPECT_EQ(take(), "packet 21") << "packet 20 was lost, 21 went into the freed slot";
}

// The upload socket's sends never raise SIGPIPE. After the peer's reset the first send takes the
// reset's error, and every later one meets the broken pipe, which raises SIGPIPE unless the send
// asks for none: with SIGPIPE at its default that would end the test program (POSIX; Windows has
// no such signal). The second failed send makes the case sure, whoever took the reset first.
TEST_F(Stream, SendsToAResetConnectionFailWithoutSigpipe) {
#ifndef _WIN32
  const testsignal::Scope host_default(SIGPIPE, SIG_DFL);
#endif
  peer.reset();
  ASSERT_NE(wait_for(ne::kClose) & ne::kClose, 0u);
  platform::Event abort(platform::Event::Reset::Auto);
  const platform::ConstBuffer piece{"more", 4};
  std::vector<int> errors;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (errors.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    const int error = sock.send_gather(std::span(&piece, 1), abort, 1s);
    if (error != 0) errors.push_back(error);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], platform::wsa::kECONNRESET);
  EXPECT_EQ(errors[1], platform::wsa::kECONNRESET) << "a broken pipe reads as the reset too";
#ifndef _WIN32
  EXPECT_TRUE(testsignal::disposition_is(SIGPIPE, SIG_DFL));
#endif
}

}  // namespace
