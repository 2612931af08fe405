#include "platform/stream_socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "tests/common/signal_scope.h"
#endif
#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

using namespace std::chrono_literals;
using platform::StreamSocket;

namespace {

// The test's own side of the connection, with the system's calls.
#ifdef _WIN32
using Native = SOCKET;
constexpr Native kNone = INVALID_SOCKET;
using socklen_t = int;
Native open_listener() { return ::socket(AF_INET, SOCK_STREAM, 0); }
Native accept_one(Native listener) { return ::accept(listener, nullptr, nullptr); }
void close_native(Native s) { ::closesocket(s); }
bool readable_within(Native s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) == 1;
}
#else
using Native = int;
constexpr Native kNone = -1;
Native open_listener() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
Native accept_one(Native listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void close_native(Native s) { ::close(s); }
bool readable_within(Native s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}
#endif

class StreamSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), nullptr), 0);
    listener_ = open_listener();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  void TearDown() override {
    if (accepted_ != kNone) close_native(accepted_);
    close_native(listener_);
    platform::SocketLayer::stop();
  }
  platform::Ipv4Endpoint endpoint() const { return {0x7F000001u, port_}; }
  // Connects `s` to the listener and accepts the other end.
  void connect_pair(StreamSocket& s) {
    ASSERT_EQ(::listen(listener_, 4), 0);
    ASSERT_EQ(s.create(), 0);
    ASSERT_EQ(s.connect(endpoint(), 5s), 0);
    accepted_ = accept_one(listener_);
    ASSERT_NE(accepted_, kNone);
  }

  Native listener_ = kNone;
  Native accepted_ = kNone;
  std::uint16_t port_ = 0;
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
      const auto n = ::recv(accepted_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(s.send_all(big, 5s), 0);
  reader.join();
  EXPECT_EQ(got, big);

  ASSERT_EQ(::send(accepted_, "hello world", 11, 0), 11);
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
  close_native(accepted_);
  accepted_ = kNone;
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
  ASSERT_TRUE(readable_within(accepted_, 5000));
  close_native(accepted_);  // unread data: the close resets the connection
  accepted_ = kNone;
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
