#include "platform/stream_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_layer.h"
#include "platform/winsock_error.h"
#include "tests/common/loopback.h"
#ifndef _WIN32
#  include "tests/common/signal_scope.h"
#endif

using namespace std::chrono_literals;
using platform::StreamSocket;

namespace {

class StreamSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
    ASSERT_TRUE(listener_.ok());
  }
  void TearDown() override {
    accepted_.reset();
    listener_.close();
    platform::SocketLayer::stop();
  }
  platform::Ipv4Endpoint endpoint() const { return {0x7F000001u, listener_.port()}; }
  // Connects `s` to the listener and accepts the other end.
  void connect_pair(StreamSocket& s) {
    ASSERT_TRUE(listener_.listen(4));
    ASSERT_EQ(s.create(), 0);
    ASSERT_EQ(s.connect(endpoint(), 5s), 0);
    accepted_ = listener_.accept();
    ASSERT_TRUE(accepted_.valid());
  }

  loopback::Listener listener_;  // bound, listening only once connect_pair() asks
  loopback::Fd accepted_;
};

}  // namespace

TEST(StreamSocketParse, Ipv4TextsByInetAddrRules) {
  EXPECT_EQ(platform::parse_ipv4("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(platform::parse_ipv4("10.1"), 0x0A000001u);
  EXPECT_EQ(platform::parse_ipv4("0x7f.1"), 0x7F000001u);
  EXPECT_EQ(platform::parse_ipv4("255.255.255.255"), 0xFFFFFFFFu);
  for (const char* bad : {"", "localhost", "1.2.3.4.5", "256.1.1.1", "1.2.3.x"})
    EXPECT_FALSE(platform::parse_ipv4(bad).has_value()) << bad;
}

TEST(StreamSocketLayer, CreateNeedsTheSocketLayer) {
  StreamSocket s;
  EXPECT_EQ(s.create(), platform::wsa::kNOTINITIALISED);
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(s.send_all("x", 100ms), platform::wsa::kENOTSOCK);
}

TEST_F(StreamSocketTest, SendAllAndOneBoundedReceive) {
  StreamSocket s;
  connect_pair(s);
  const std::string big(300000, 'a');  // more than the socket buffers hold at once
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < big.size()) {
      const long n = loopback::receive(accepted_.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(s.send_all(big, 5s), 0);
  reader.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(loopback::send_all(accepted_.get(), "hello world"));
  std::array<char, 5> small{};
  std::size_t n = 99;
  ASSERT_EQ(s.receive(small, 5s, &n), 0);
  EXPECT_EQ(n, 5u) << "one receive never takes more than the buffer";
  EXPECT_EQ(std::string(small.data(), n), "hello");
}

TEST_F(StreamSocketTest, ReceiveTimeOutAndPeerClose) {
  StreamSocket s;
  connect_pair(s);
  std::array<char, 16> buf{};
  std::size_t n = 99;
  EXPECT_EQ(s.receive(buf, 50ms, &n), platform::wsa::kETIMEDOUT);
  EXPECT_EQ(n, 0u);
  accepted_.reset();
  n = 99;
  EXPECT_EQ(s.receive(buf, 5s, &n), 0);
  EXPECT_EQ(n, 0u) << "an orderly close is a receive of zero bytes";
  s.close();
  EXPECT_FALSE(s.is_open());
}

// A peer that has gone answers with a reset; the sends after it fail with the reset and then
// with a broken pipe. With SIGPIPE left at its default, a send that raised it would end the
// test process instead (POSIX; Windows has no such signal).
TEST_F(StreamSocketTest, SendToAPeerThatHasGoneFailsWithoutSigpipe) {
#ifndef _WIN32
  const testsignal::Scope host_default(SIGPIPE, SIG_DFL);
#endif
  StreamSocket s;
  connect_pair(s);
  ASSERT_EQ(s.send_all("never read", 5s), 0);
  ASSERT_TRUE(loopback::wait_readable(accepted_.get(), 5s));
  accepted_.reset();  // unread data: the close resets the connection
  std::vector<int> errors;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (errors.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    const int error = s.send_all("more", 1s);
    if (error != 0) errors.push_back(error);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], platform::wsa::kECONNRESET);
  EXPECT_EQ(errors[1], platform::wsa::kECONNRESET) << "a broken pipe reads as the reset too";
#ifndef _WIN32
  EXPECT_TRUE(testsignal::disposition_is(SIGPIPE, SIG_DFL));
#endif
}

TEST_F(StreamSocketTest, ConnectRefused) {
  StreamSocket s;  // the listener is bound but not listening
  ASSERT_EQ(s.create(), 0);
  EXPECT_EQ(s.connect(endpoint(), 5s), platform::wsa::kECONNREFUSED);
}
