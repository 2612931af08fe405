#include "platform/common/host_resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::os {

// getaddrinfo needs Winsock started; the lookup starts and stops it itself (the start is counted,
// so a caller's own start is not disturbed), as the POSIX resolver needs nothing started.
std::optional<std::uint32_t> resolve_first_ipv4(const std::string& name) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<std::uint32_t> address;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    if (const addrinfo* entry = first_ipv4_entry(found, AF_INET))
      address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
  }
  ::WSACleanup();
  return address;
}

}  // namespace platform::os
