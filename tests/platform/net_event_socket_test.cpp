// The Win32 form of the event-select socket against a loopback peer: which events are recorded,
// once, and when; the overlapped gather send, whole and aborted. (The POSIX form is checked by
// the engine's tests, tests/upload/engine/net_event_socket_test.cpp.)
#include "platform/net_event_socket.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>
#include <thread>

#include "platform/socket_layer.h"

namespace {

using namespace std::chrono_literals;
namespace ne = platform::net_event;

// A loopback listener (listening or only bound) and the end it accepts.
class Peer {
 public:
  explicit Peer(bool listening = true) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (listening) ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Peer() {
    close();
    ::closesocket(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool accept() { return (end_ = ::accept(listener_, nullptr, nullptr)) != INVALID_SOCKET; }
  bool send_all(const std::string& text) {
    return ::send(end_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
  }
  // Reads until the end of the stream; the number of bytes read.
  std::size_t read_to_end() {
    std::size_t total = 0;
    char buffer[65536];
    for (int n; (n = ::recv(end_, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(n);
    return total;
  }
  std::string read_exactly(std::size_t size) {
    std::string out;
    char buffer[65536];
    while (out.size() < size) {
      const int n = ::recv(end_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void close() {
    if (end_ != INVALID_SOCKET) ::closesocket(end_);
    end_ = INVALID_SOCKET;
  }
  // Closes with a reset (a zero linger time).
  void reset() {
    linger l{1, 0};
    ::setsockopt(end_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close();
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET end_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// The socket layer, started for the life of a test (before its sockets, stopped after them).
struct LayerScope {
  LayerScope() { EXPECT_EQ(platform::SocketLayer::start(0x0202, nullptr), 0); }
  ~LayerScope() { platform::SocketLayer::stop(); }
};

class NetEvents : public ::testing::Test {
 protected:
  // The events recorded within the bound (none when the socket is not signalled by then).
  platform::NetworkEvents next(std::chrono::milliseconds bound = 5s) {
    platform::NetworkEvents events;
    platform::Waitable* w[] = {&sock};
    if (platform::wait_any(w, bound).kind == platform::WaitResult::Kind::Signalled) {
      EXPECT_EQ(sock.enumerate(events), 0);
    }
    return events;
  }
  void connect() {
    ASSERT_EQ(sock.open(), 0);
    sock.select_events(ne::kAll);
    ASSERT_EQ(sock.connect("127.0.0.1", peer.port()), 10035);
    ASSERT_TRUE(peer.accept());
    unsigned seen = 0;
    for (int i = 0; i < 2 && (seen & ne::kWrite) == 0; ++i) {
      const platform::NetworkEvents e = next();
      if (e.events & ne::kConnect) {
        EXPECT_EQ(e.error[ne::kConnectBit], 0);
      }
      seen |= e.events;
    }
    ASSERT_EQ(seen, ne::kConnect | ne::kWrite) << "FD_CONNECT, then the first writability";
    EXPECT_EQ(sock.connect("127.0.0.1", peer.port()), 10056);
  }

  LayerScope layer;
  Peer peer;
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
  ASSERT_TRUE(peer.send_all("0123456789"));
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
  ASSERT_TRUE(peer.send_all("tail"));
  peer.close();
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
  peer.reset();
  const platform::NetworkEvents e = next();
  ASSERT_TRUE(e.events & ne::kClose);
  char buffer[4];
  std::size_t got = 99;
  if (e.error[ne::kCloseBit] == 0 && sock.receive(buffer, sizeof buffer, got) == 0 && got == 0)
    GTEST_SKIP() << "this system delivers a Winsock peer's abortive close (zero linger) as a graceful end of "
                    "stream (wine does), so there is no reset to record";
  EXPECT_EQ(e.error[ne::kCloseBit], 10054);
}

TEST_F(NetEvents, RefusalIsTheConnectOutcomeAndCloseNeedsASocket) {
  Peer bound_only(false);
  ASSERT_EQ(sock.open(), 0);
  sock.select_events(ne::kAll);
  ASSERT_EQ(sock.connect("127.0.0.1", bound_only.port()), 10035);
  const platform::NetworkEvents e = next();
  EXPECT_EQ(e.events, ne::kConnect);
  EXPECT_EQ(e.error[ne::kConnectBit], 10061);
  EXPECT_EQ(next(50ms).events, 0u);
  EXPECT_EQ(sock.close(), 0);
  EXPECT_EQ(sock.close(), 10038);
}

TEST_F(NetEvents, GatherSendDeliversEveryPieceInOrder) {
  connect();
  const std::string a(3u * 1024 * 1024 + 17, 'a'), b(5, 'b'), c(2u * 1024 * 1024, 'c');
  const platform::ConstBuffer pieces[] = {
      {a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}, {c.data(), c.size()}};
  std::string got;
  std::thread reader([&] { got = peer.read_exactly(a.size() + b.size() + c.size()); });
  platform::Event abort(platform::Event::Reset::Manual);
  EXPECT_EQ(sock.send_gather(pieces, abort, 10s), 0);
  reader.join();
  EXPECT_TRUE(got == a + b + c) << got.size() << " bytes";
}

TEST_F(NetEvents, GatherSendEndsWithAbortAndAnnouncesWritabilityAgain) {
  connect();
  platform::Event abort(platform::Event::Reset::Auto);
  const std::string big(32u * 1024 * 1024, 'x');  // the peer reads none of it
  const platform::ConstBuffer pieces[] = {{big.data(), big.size()}};
  abort.set();  // only looked at once the socket cannot take more
  EXPECT_EQ(sock.send_gather(pieces, abort, 10s), 996);
  EXPECT_EQ(next().events & ne::kWrite, ne::kWrite) << "writability is announced again after an unfinished send";
  sock.close();
  EXPECT_GT(peer.read_to_end(), 0u);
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
  EXPECT_EQ(peer.read_to_end(), text.size()) << "the peer reads what was sent, then the end";
  peer.close();
  EXPECT_EQ(next(100ms).events & ne::kClose, 0u) << "the close is recorded once";
}
