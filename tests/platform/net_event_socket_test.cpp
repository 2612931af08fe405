// The event-select socket against a loopback peer: which events are recorded, once, and when;
// the gather send, whole and aborted; a connected socket taken over.
#include "platform/net_event_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/socket_layer.h"
#include "tests/common/loopback.h"

namespace {

using namespace std::chrono_literals;
namespace ne = platform::net_event;

// The socket layer, started for the life of a test (before its sockets, stopped after them).
struct LayerScope {
  LayerScope() { EXPECT_EQ(platform::SocketLayer::start(0x0202, nullptr), 0); }
  ~LayerScope() { platform::SocketLayer::stop(); }
};

// The events of `sock` recorded within the bound (none when it is not signalled by then).
platform::NetworkEvents next_events(platform::NetEventSocket& sock, std::chrono::milliseconds bound = 5s) {
  platform::NetworkEvents events;
  platform::Waitable* w[] = {&sock};
  if (platform::wait_any(w, bound).kind == platform::WaitResult::Kind::Signalled) {
    EXPECT_EQ(sock.enumerate(events), 0);
  }
  return events;
}

// Reads `size` bytes, or fewer when the stream ends or fails first.
std::string read_exactly(const loopback::Fd& end, std::size_t size) {
  std::string out;
  char buffer[65536];
  for (long n; out.size() < size && (n = loopback::receive(end.get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Reads until the end of the stream; the number of bytes read.
std::size_t read_to_end(const loopback::Fd& end) {
  std::size_t total = 0;
  char buffer[65536];
  for (long n; (n = loopback::receive(end.get(), buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  return total;
}

class NetEvents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener.ok() && listener.listen(1)); }
  platform::NetworkEvents next(std::chrono::milliseconds bound = 5s) { return next_events(sock, bound); }
  void connect() {
    ASSERT_EQ(sock.open(), 0);
    sock.select_events(ne::kAll);
    ASSERT_EQ(sock.connect("127.0.0.1", listener.port()), 10035);
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    unsigned seen = 0;
    for (int i = 0; i < 2 && (seen & ne::kWrite) == 0; ++i) {
      const platform::NetworkEvents e = next();
      if (e.events & ne::kConnect) {
        EXPECT_EQ(e.error[ne::kConnectBit], 0);
      }
      seen |= e.events;
    }
    ASSERT_EQ(seen, ne::kConnect | ne::kWrite) << "FD_CONNECT, then the first writability";
    EXPECT_EQ(sock.connect("127.0.0.1", listener.port()), 10056);
  }

  LayerScope layer;
  loopback::Listener listener;
  loopback::Fd peer;
  platform::NetEventSocket sock;
};

}  // namespace

TEST(NetEventSocketLayer, NeedsTheSocketLayer) {
  platform::NetEventSocket sock;
  EXPECT_EQ(sock.open(), 10093);
  EXPECT_FALSE(sock.is_open());
}

TEST_F(NetEvents, ReadIsRecordedAgainOnlyAfterAReadThatLeavesData) {
  connect();
  ASSERT_TRUE(loopback::send_all(peer.get(), "0123456789"));
  EXPECT_EQ(next().events, ne::kRead);
  EXPECT_EQ(next(50ms).events, 0u) << "not again before a read";
  char buffer[4];
  std::size_t got = 0;
  ASSERT_EQ(sock.receive(buffer, 4, got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(next().events, ne::kRead) << "data left behind";
  char rest[16];
  ASSERT_EQ(sock.receive(rest, sizeof rest, got), 0);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(sock.receive(rest, sizeof rest, got), 10035);
  sock.repost_read();
  EXPECT_EQ(next().events, ne::kRead) << "recorded again for input the reader holds";
  EXPECT_EQ(next(50ms).events, 0u) << "nothing waits: no event";
}

// Winsock announces a graceful close once the data before it has been read (it may hold
// FD_CLOSE back until then), so the reader reads on each FD_READ until the close arrives.
TEST_F(NetEvents, CloseIsRecordedOnceWithItsOutcome) {
  connect();
  ASSERT_TRUE(loopback::send_all(peer.get(), "tail"));
  peer.reset();
  std::string got;
  unsigned seen = 0;
  while ((seen & ne::kClose) == 0) {
    const platform::NetworkEvents e = next();
    ASSERT_NE(e.events, 0u);
    if (e.events & ne::kRead) {
      char buffer[16];
      std::size_t n = 0;
      ASSERT_EQ(sock.receive(buffer, sizeof buffer, n), 0);
      got.append(buffer, n);
    }
    if (e.events & ne::kClose) {
      EXPECT_EQ(e.error[ne::kCloseBit], 0);
    }
    seen |= e.events;
  }
  EXPECT_EQ(seen & (ne::kRead | ne::kClose), ne::kRead | ne::kClose);
  char buffer[16];
  std::size_t n = 0;
  while (got.size() < 4 && sock.receive(buffer, sizeof buffer, n) == 0 && n > 0) got.append(buffer, n);
  EXPECT_EQ(got, "tail");
  ASSERT_EQ(sock.receive(buffer, sizeof buffer, n), 0);
  EXPECT_EQ(n, 0u) << "end of stream";
  sock.repost_read();
  EXPECT_EQ(next(50ms).events, 0u) << "the close is recorded once, and nothing is read after it";
}

TEST_F(NetEvents, ResetIsRecordedAs10054) {
  connect();
  loopback::close_with_reset(peer);
  const platform::NetworkEvents e = next();
  ASSERT_TRUE(e.events & ne::kClose);
#ifdef _WIN32
  char buffer[4];
  std::size_t got = 99;
  if (e.error[ne::kCloseBit] == 0 && sock.receive(buffer, sizeof buffer, got) == 0 && got == 0)
    GTEST_SKIP() << "this system delivers a Winsock peer's abortive close (zero linger) as a graceful end of "
                    "stream (wine does), so there is no reset to record";
#endif
  EXPECT_EQ(e.error[ne::kCloseBit], 10054);
  EXPECT_EQ(sock.close(), 0);
  EXPECT_EQ(sock.close(), 10038) << "closing needs a socket";
}

TEST_F(NetEvents, RefusalIsTheConnectOutcome) {
  loopback::Listener bound_only;  // holds a port without listening
  ASSERT_EQ(sock.open(), 0);
  sock.select_events(ne::kAll);
  ASSERT_EQ(sock.connect("127.0.0.1", bound_only.port()), 10035);
  const platform::NetworkEvents e = next();
  EXPECT_EQ(e.events, ne::kConnect);
  EXPECT_EQ(e.error[ne::kConnectBit], 10061);
  EXPECT_EQ(next(50ms).events, 0u);
}

TEST_F(NetEvents, GatherSendDeliversEveryPieceInOrder) {
  connect();
  const std::string a(3u * 1024 * 1024 + 17, 'a'), b(5, 'b'), c(2u * 1024 * 1024, 'c');
  const platform::ConstBuffer pieces[] = {
      {a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}, {c.data(), c.size()}};
  std::string got;
  std::thread reader([&] { got = read_exactly(peer, a.size() + b.size() + c.size()); });
  platform::Event abort(platform::Event::Reset::Manual);
  EXPECT_EQ(sock.send_gather(pieces, abort, 10s), 0);
  reader.join();
  EXPECT_TRUE(got == a + b + c) << got.size() << " bytes";
}

TEST_F(NetEvents, GatherSendEndsWithAbortAndAnnouncesWritabilityAgain) {
  connect();
  platform::Event abort(platform::Event::Reset::Auto);
  const std::string big(32u * 1024 * 1024, 'x');  // more than the socket buffers take at once
  const platform::ConstBuffer pieces[] = {{big.data(), big.size()}};
  abort.set();  // only looked at once the socket cannot take more
  EXPECT_EQ(sock.send_gather(pieces, abort, 10s), 996);
  // Once the peer reads, the socket takes data again and says so.
  std::size_t read = 0;
  std::thread reader([&] { read = read_to_end(peer); });
  EXPECT_EQ(next().events & ne::kWrite, ne::kWrite) << "writability is announced again after an unfinished send";
  sock.close();
  reader.join();
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, big.size()) << "the send stopped part way";
}

TEST_F(NetEvents, AbortStreamEndsTheStreamForThePeerAndRecords10053) {
  connect();
  const std::string text = "cut";
  const platform::ConstBuffer pieces[] = {{text.data(), text.size()}};
  platform::Event abort(platform::Event::Reset::Manual);
  ASSERT_EQ(sock.send_gather(pieces, abort, 5s), 0);
  sock.abort_stream();
  const platform::NetworkEvents e = next();
  ASSERT_TRUE(e.events & ne::kClose);
  EXPECT_EQ(e.error[ne::kCloseBit], 10053);
  EXPECT_EQ(read_to_end(peer), text.size()) << "the peer reads what was sent, then the end";
  peer.reset();
  EXPECT_EQ(next(100ms).events & ne::kClose, 0u) << "the close is recorded once";
}

// A connected socket taken over: reads and the close are recorded as on a connection it made
// itself; repost_read records FD_READ again for input a reader holds, but not once the close is
// recorded.
TEST_F(NetEvents, AdoptedConnectionGivesReadRepostAndClose) {
  loopback::Fd mine = loopback::connect_to(listener.port());
  ASSERT_TRUE(mine.valid());
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_EQ(sock.adopt_connected(mine.release()), 0);
  EXPECT_EQ(sock.adopt_connected(peer.get()), 10056) << "one socket at a time";
  sock.select_events(ne::kAll);
  EXPECT_EQ(next().events & ne::kWrite, ne::kWrite);
  ASSERT_TRUE(loopback::send_all(peer.get(), "abc"));
  EXPECT_EQ(next().events, ne::kRead);
  char buffer[8];
  std::size_t got = 0;
  ASSERT_EQ(sock.receive(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "abc");
  sock.repost_read();
  EXPECT_EQ(next().events, ne::kRead) << "recorded again with nothing new on the socket";
  peer.reset();
  EXPECT_EQ(next().events & ne::kClose, ne::kClose);
  sock.repost_read();
  EXPECT_EQ(next(50ms).events, 0u) << "nothing to read after the close";
}
