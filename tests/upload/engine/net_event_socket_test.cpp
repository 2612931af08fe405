// The event-select socket of the platform layer: which events are recorded, once, and when.
#include "platform/net_event_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/upload/engine/engine_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace ne = platform::net_event;

// Connects one event socket to a loopback listener and checks what it records. Tests call
// connect() first, which uses up the connect and first write events, so a later next() sees just
// what the test itself caused.
class NetEvents : public ::testing::Test {
 protected:
  // The events recorded within the bound (none when the socket is not signalled by then).
  platform::NetworkEvents next(std::chrono::milliseconds bound = 5s) {
    // Stays empty on a timeout, so a test that expects silence compares events with 0 and waits
    // out its whole bound, such as 50ms.
    platform::NetworkEvents events;
    platform::Waitable* w[] = {&sock};
    if (platform::wait_any(w, bound).kind == platform::WaitResult::Kind::Signalled) {
      EXPECT_EQ(sock.enumerate(events), 0);
    }
    return events;
  }
  // A failed ASSERT here leaves only this helper; the calling test still runs on.
  void connect() {
    ASSERT_EQ(sock.open(), 0);
    sock.select_events(ne::kAll);
    // 10035 means the attempt is under way; its outcome arrives later as FD_CONNECT with an error
    // slot.
    ASSERT_EQ(sock.connect("127.0.0.1", listener.port()), 10035);
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    unsigned seen = 0;
    // The two events may come in one record or in two: one pass is enough if both bits arrive
    // together, and a second picks up a write that came later.
    for (int i = 0; i < 2 && (seen & ne::kWrite) == 0; ++i) {
      const platform::NetworkEvents e = next();
      if (e.events & ne::kConnect) {
        EXPECT_EQ(e.error[ne::kConnectBit], 0);
      }
      seen |= e.events;
    }
    ASSERT_EQ(seen, ne::kConnect | ne::kWrite) << "FD_CONNECT, then the first writability";
  }

  // Declared first and so destroyed last: the socket layer outlasts the listener, the peer and the
  // socket.
  enginetest::SocketLayerScope layer;
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  platform::NetEventSocket sock;
};

// A plain TEST, since the fixture's layer member would start what must be absent here.
TEST(NetEventSocketLayer, NeedsTheSocketLayer) {
  platform::NetEventSocket sock;
  EXPECT_EQ(sock.open(), 10093);
  EXPECT_FALSE(sock.is_open());
}

TEST_F(NetEvents, ReadIsRecordedAgainOnlyAfterAReadThatLeavesData) {
  connect();
  ASSERT_TRUE(peer.send_all("0123456789"));
  platform::NetworkEvents e = next();
  EXPECT_EQ(e.events, ne::kRead);
  EXPECT_EQ(next(50ms).events, 0u) << "not again before a read";
  char buffer[4];
  std::size_t got = 0;
  // Takes 4 of the 10 bytes; the 6 left behind are what makes the read event due again.
  ASSERT_EQ(sock.receive(buffer, 4, got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(next().events, ne::kRead) << "data left behind";
  char rest[16];
  ASSERT_EQ(sock.receive(rest, sizeof rest, got), 0);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(sock.receive(rest, sizeof rest, got), 10035);
  EXPECT_EQ(next(50ms).events, 0u) << "nothing waits: no event";
}

TEST_F(NetEvents, CloseIsRecordedOnceWithItsOutcome) {
  connect();
  ASSERT_TRUE(peer.send_all("tail"));
  peer.close();
  unsigned seen = 0;
  while ((seen & ne::kClose) == 0) {
    const platform::NetworkEvents e = next();
    // An empty record means the wait timed out, so the loop fails here instead of spinning without
    // a close.
    ASSERT_NE(e.events, 0u);
    if (e.events & ne::kClose) {
      EXPECT_EQ(e.error[ne::kCloseBit], 0);
    }
    seen |= e.events;
  }
  EXPECT_EQ(seen, ne::kRead | ne::kClose) << "unread data is announced with the close";
  char buffer[16];
  std::size_t got = 0;
  ASSERT_EQ(sock.receive(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 4u);
  // Success with 0 bytes marks the end of the stream, unlike 10035, which means no data yet.
  ASSERT_EQ(sock.receive(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u) << "end of stream";
  EXPECT_EQ(next(50ms).events, 0u) << "the close is recorded once";
}

TEST_F(NetEvents, ResetAndRefusal) {
  connect();
  peer.reset();
  platform::NetworkEvents e = next();
  ASSERT_TRUE(e.events & ne::kClose);
  EXPECT_EQ(e.error[ne::kCloseBit], 10054);
  EXPECT_EQ(sock.close(), 0);
  EXPECT_EQ(sock.close(), 10038);

  enginetest::Listener bound_only(false);
  ASSERT_EQ(sock.open(), 0);
  // Selected again because the socket was closed and reopened since connect() chose its events.
  sock.select_events(ne::kAll);
  ASSERT_EQ(sock.connect("127.0.0.1", bound_only.port()), 10035);
  e = next();
  // A refused attempt records the connect bit alone: no writability comes with it.
  EXPECT_EQ(e.events, ne::kConnect);
  EXPECT_EQ(e.error[ne::kConnectBit], 10061);
  EXPECT_EQ(next(50ms).events, 0u);
}

TEST_F(NetEvents, GatherSendEndsWithAbort) {
  connect();
  platform::Event abort(platform::Event::Reset::Auto);
  // Far more than the connection's buffers take, so the send has to wait and then looks at the
  // abort event.
  const std::string big(32u * 1024 * 1024, 'x');  // the peer reads none of it
  const platform::ConstBuffer pieces[] = {{big.data(), big.size()}};
  abort.set();  // only looked at once the socket cannot take more
  EXPECT_EQ(sock.send_gather(pieces, abort, 10s), 996);
  // Once the peer reads, the socket takes data again and says so.
  std::thread reader([this] { peer.wait_closed(20s); });
  EXPECT_EQ(next().events, ne::kWrite) << "writability is announced again after an unfinished send";
  // Closing comes before the join because the reader waits up to 20s for this end to close.
  sock.close();
  reader.join();
}

}  // namespace

// One end of a socket pair taken over as a connected socket: reads and the close are recorded
// as on a connection it made itself; repost_read records FD_READ again for input a reader
// holds, but not once the close is recorded.
TEST(NetEventSocketAdopted, SocketPairEndGivesReadRepostAndClose) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::NetEventSocket sock;
  ASSERT_EQ(sock.adopt_connected(pair[0]), 0);
  // The refused descriptor stays with the caller, which gives it to peer next.
  EXPECT_EQ(sock.adopt_connected(pair[1]), 10056) << "one socket at a time";
  enginetest::PeerConnection peer(pair[1]);
  sock.select_events(ne::kAll);
  auto next = [&](std::chrono::milliseconds bound = 5s) {
    platform::NetworkEvents events;
    platform::Waitable* w[] = {&sock};
    if (platform::wait_any(w, bound).kind == platform::WaitResult::Kind::Signalled) {
      EXPECT_EQ(sock.enumerate(events), 0);
    }
    return events.events;
  };
  EXPECT_EQ(next() & ne::kWrite, ne::kWrite);
  ASSERT_TRUE(peer.send_all("abc"));
  EXPECT_EQ(next(), ne::kRead);
  char buffer[8];
  std::size_t got = 0;
  ASSERT_EQ(sock.receive(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "abc");
  // All 3 bytes were taken above, so only this call can cause the next read event.
  sock.repost_read();
  EXPECT_EQ(next(), ne::kRead) << "recorded again with nothing new on the socket";
  peer.close();
  EXPECT_EQ(next() & ne::kClose, ne::kClose);
  sock.repost_read();
  EXPECT_EQ(next(50ms), 0u) << "nothing to read after the close";
}
