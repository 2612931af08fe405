#include "platform/host_resolver.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(HostResolver, DottedTextsAndTheLocalNameResolveWithoutAStartedSocketLayer) {
  EXPECT_EQ(platform::resolve_ipv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(platform::resolve_ipv4("127.1"), "127.0.0.1");
  EXPECT_EQ(platform::resolve_ipv4("localhost"), "127.0.0.1");
}

TEST(HostResolver, EmptyAndNulTextsResolveToNothing) {
  EXPECT_FALSE(platform::resolve_ipv4("").has_value());
  EXPECT_FALSE(platform::resolve_ipv4("127.0.0.1\0evil"s).has_value());
}
