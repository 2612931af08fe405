/*
 * Checks resolve_ipv4 on address texts, the local name and refused input, then first_ipv4_entry on
 * a hand-built list that needs no real resolver.
 */
#include "platform/host_resolver.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/common/host_resolver.h"

using namespace std::string_literals;

TEST(HostResolver, DottedTextsAndTheLocalNameResolveWithoutAStartedSocketLayer) {
  EXPECT_EQ(platform::resolve_ipv4("127.0.0.1"), "127.0.0.1");
  // In the short form the last number fills the remaining three bytes, so 1 becomes 0.0.1.
  EXPECT_EQ(platform::resolve_ipv4("127.1"), "127.0.0.1");
  EXPECT_EQ(platform::resolve_ipv4("192.168.10.255"), "192.168.10.255");
  EXPECT_EQ(platform::resolve_ipv4("localhost"), "127.0.0.1");
}

TEST(HostResolver, EmptyAndNulTextsResolveToNothing) {
  EXPECT_FALSE(platform::resolve_ipv4("").has_value());
  // The s suffix keeps all 14 characters; read as a C string, the text would end after 9 and look
  // like a valid address.
  EXPECT_FALSE(platform::resolve_ipv4("127.0.0.1\0evil"s).has_value());
}

// A resolver's answer list in the shape of the system's records: the first IPv4 entry with an
// address counts, in the list's order.
TEST(HostResolver, FirstIpv4EntryOfTheAnswerList) {
  struct Entry {
    int ai_family;
    const void* ai_addr;
    const Entry* ai_next;
  };
  constexpr int kIpv4 = 2, kIpv6 = 23;
  const int address = 0;
  const Entry second_ipv4{kIpv4, &address, nullptr};
  const Entry first_ipv4{kIpv4, &address, &second_ipv4};
  const Entry without_address{kIpv4, nullptr, &first_ipv4};
  const Entry ipv6{kIpv6, &address, &without_address};
  // The walk skips the first entry for its family and the second for its null address, then stops
  // at the third.
  EXPECT_EQ(platform::first_ipv4_entry(&ipv6, kIpv4), &first_ipv4);
  EXPECT_EQ(platform::first_ipv4_entry(&second_ipv4, kIpv4), &second_ipv4);
  EXPECT_EQ(platform::first_ipv4_entry(&ipv6, 99), nullptr);
  EXPECT_EQ(platform::first_ipv4_entry<Entry>(nullptr, kIpv4), nullptr);
}
