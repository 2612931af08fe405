// The address texts of the event-select socket's bind and connect: one rule on every system,
// and both bodies keep to it.
#include "platform/common/net_event_address.h"

#include <gtest/gtest.h>

#include "platform/net_event_socket.h"
#include "platform/socket_layer.h"
#include "tests/common/loopback.h"

namespace {

TEST(NetEventAddress, StrictDottedDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> peer;  // also the bound address, but for no text
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},       {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF}, {"10.200.3.45", 0x0AC8032D},
      {"256.0.0.1", std::nullopt},     {"1.2.3.256", std::nullopt},
      {"1.2.3", std::nullopt},  // the short forms of inet_addr are not addresses here
      {"1.2.3.4.5", std::nullopt},     {"127.000.0.1", std::nullopt},  // a leading zero: octal to the older rules
      {"010.0.0.1", std::nullopt},     {"0x7f.0.0.1", std::nullopt},
      {"1..2.3", std::nullopt},        {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},        {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},      {"1.2.3.4x", std::nullopt},
      {"1.2.3.0004", std::nullopt},    {"localhost", std::nullopt},
      {"１.2.3.4", std::nullopt},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::peer_address(c.text), c.peer);
    EXPECT_EQ(platform::local_address(c.text), c.peer);
  }
  // No text: any address to bind to, no peer to connect to.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(platform::local_address(none), 0u);
    EXPECT_EQ(platform::peer_address(none), std::nullopt);
  }
}

TEST(NetEventAddress, TheSocketRefusesWhatTheRuleRefuses) {
  ASSERT_EQ(platform::SocketLayer::start(0x0202, nullptr), 0);
  {
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok() && listener.listen(1));
    for (const char* refused : {"", "127.0.0.01", "127.0.0"}) {
      SCOPED_TRACE(refused);
      platform::NetEventSocket sock;
      ASSERT_EQ(sock.open(), 0);
      EXPECT_EQ(sock.connect(refused, listener.port()), 10049);
      EXPECT_EQ(sock.bind(refused[0] == '\0' ? "300.0.0.1" : refused, 0), 10049);
    }
    platform::NetEventSocket sock;
    ASSERT_EQ(sock.open(), 0);
    EXPECT_EQ(sock.bind("", 0), 0) << "no text binds to any address";
    EXPECT_EQ(sock.connect("127.0.0.1", listener.port()), 10035);
  }
  platform::SocketLayer::stop();
}

}  // namespace
