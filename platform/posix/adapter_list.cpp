/*
 * Folds the getifaddrs list, which holds a separate entry for each address of an interface, into
 * one Adapter per name. Loopback interfaces are left out. False means the system gave no list; out
 * is then empty.
 */
#include "platform/adapter_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace platform {

bool read_adapters(std::vector<Adapter>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const int family = entry->ifa_addr ? entry->ifa_addr->sa_family : AF_UNSPEC;
    // AF_PACKET entries are kept because they make an interface without an IPv4 address show up
    // too.
    if (family != AF_INET && family != AF_PACKET) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const Adapter& a) { return a.name == entry->ifa_name; });
    if (it == out.end()) {
      out.push_back(Adapter{entry->ifa_name, {}, {}});
      it = out.end() - 1;
    }
    if (family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) it->addresses.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  for (Adapter& a : out) {
    // The placeholder keeps addresses non-empty, which front() below relies on.
    if (a.addresses.empty()) a.addresses.emplace_back("0.0.0.0");
    a.current_address = a.addresses.front();
  }
  return true;
}

}  // namespace platform
