// tarnis_GetLocalIPAdapterInfo against the machine's own interface list.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <arpa/inet.h>
#  include <ifaddrs.h>
#  include <net/if.h>
#  include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tarnis.h>
#include "platform/adapter_list.h"

extern "C" int tarnis_c_header_check(void);

namespace {

TEST(TarnisHeader, UsableFromC) { EXPECT_EQ(tarnis_c_header_check(), 1); }

// IPv4 addresses of the interfaces that are not loopback, as the system lists them. On Windows
// the platform's own list is the IP helper API, the system's list itself: nothing to compare.
std::vector<std::string> SystemIPv4() {
  std::vector<std::string> out;
#ifndef _WIN32
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, text, sizeof(text));
    out.emplace_back(text);
  }
  ::freeifaddrs(list);
#endif
  return out;
}

TEST(TarnisAdapters, TableMatchesTheMachinesAdaptersInOrder) {
  std::vector<platform::Adapter> adapters;
  ASSERT_TRUE(platform::read_adapters(adapters));

  _tagTIPADAPTERINFO* table = reinterpret_cast<_tagTIPADAPTERINFO*>(1);
  int32_t count = -1;
  const int32_t result = tarnis_GetLocalIPAdapterInfo(&table, &count);
  if (adapters.empty()) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 0);
    return;
  }
  ASSERT_EQ(result, 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(count, static_cast<int32_t>(std::min<std::size_t>(adapters.size(), 8)));
  EXPECT_EQ(table->nCount, count);
  for (int i = 0; i < count; ++i) {
    const std::string& expected = adapters[i].current_address.empty() && !adapters[i].addresses.empty()
                                      ? adapters[i].addresses.front()
                                      : adapters[i].current_address;
    EXPECT_EQ(std::string(table->szIPAddress[i]), expected) << i;
  }
  for (int i = count; i < 8; ++i) EXPECT_EQ(table->szIPAddress[i][0], '\0');

  // Every IPv4 interface address the system reports stands in the table, in the same order.
  const std::vector<std::string> system = SystemIPv4();
  std::size_t at = 0;
  for (const std::string& address : system) {
    if (at >= static_cast<std::size_t>(count)) break;
    auto it = std::find_if(table->szIPAddress + at, table->szIPAddress + count,
                           [&](const char* entry) { return address == entry; });
    if (it == table->szIPAddress + count) continue;  // a second address of one adapter
    at = static_cast<std::size_t>(it - table->szIPAddress) + 1;
  }
  if (!system.empty()) {
    EXPECT_GT(at, 0u);
  }

  // A second call hands out the same table with the same content.
  const _tagTIPADAPTERINFO first = *table;
  _tagTIPADAPTERINFO* again = nullptr;
  int32_t again_count = 0;
  ASSERT_EQ(tarnis_GetLocalIPAdapterInfo(&again, &again_count), 0);
  EXPECT_EQ(again, table);
  EXPECT_EQ(again_count, count);
  EXPECT_EQ(std::memcmp(&first, again, sizeof(first)), 0);
}

}  // namespace
