/*
 * Checks the platform's adapter list against a second reading of the same machine, made directly
 * with system calls. The helper has one body for Windows and one for other systems, and both
 * return name and IPv4 address pairs without loopback, in system order. The test compares the two
 * lists entry by entry, so it needs no fixed expectations, but the interfaces must not change
 * between the readings.
 */
#include "platform/adapter_list.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// winsock2.h first: iphlpapi.h needs its types.
#  include <winsock2.h>
#  include <ws2tcpip.h>

#  include <iphlpapi.h>
#else
#  include <arpa/inet.h>
#  include <net/if.h>
#  include <netinet/in.h>
#  include <sys/ioctl.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
// The same facts read another way: the IP helper's newer list, the first IPv4 unicast address
// of each adapter that is not a loopback.
std::vector<std::pair<std::string, std::string>> adapters_by_ioctl() {
  std::vector<std::pair<std::string, std::string>> out;
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                             nullptr, list, &size) != NO_ERROR)
    return out;
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    // Stays in place for an adapter without an IPv4 address, which is still listed.
    std::string address = "0.0.0.0";
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr, text, sizeof text);
      address = text;
      break;
    }
    out.emplace_back(a->AdapterName, address);
  }
  return out;
}
#else
// The same facts read another way: interface names by index, the address of each by ioctl.
std::vector<std::pair<std::string, std::string>> adapters_by_ioctl() {
  std::vector<std::pair<std::string, std::string>> out;
  // Sends nothing; the ioctl calls just need a socket to work on.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  struct if_nameindex* names = ::if_nameindex();
  // The array ends with an entry whose index is 0. A null array gives an empty result.
  for (struct if_nameindex* n = names; n && n->if_index != 0; ++n) {
    ifreq req{};
    // Copies at most IFNAMSIZ - 1 characters into a zeroed structure, so the name stays
    // terminated.
    std::strncpy(req.ifr_name, n->if_name, IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_LOOPBACK)) continue;
    std::string address = "0.0.0.0";
    // Flags and address share a union in ifreq, so this call overwrites the flags tested above. It
    // fails for an interface without an IPv4 address, which keeps 0.0.0.0.
    if (::ioctl(s, SIOCGIFADDR, &req) == 0) {
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, text, sizeof text);
      address = text;
    }
    out.emplace_back(n->if_name, address);
  }
  ::if_freenameindex(names);
  ::close(s);
  return out;
}
#endif

}  // namespace

TEST(AdapterList, MatchesTheMachinesInterfacesInOrder) {
  std::vector<platform::Adapter> adapters;
  ASSERT_TRUE(platform::read_adapters(adapters));
  const auto expected = adapters_by_ioctl();
  // Fatal on purpose: the loop indexes both lists with one counter.
  ASSERT_EQ(adapters.size(), expected.size());
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].name, expected[i].first);
    EXPECT_EQ(adapters[i].current_address, expected[i].second);
    ASSERT_FALSE(adapters[i].addresses.empty());
    EXPECT_EQ(adapters[i].addresses.front(), adapters[i].current_address);
  }
  std::vector<platform::Adapter> again;
  ASSERT_TRUE(platform::read_adapters(again));
  EXPECT_EQ(again.size(), adapters.size());
}
