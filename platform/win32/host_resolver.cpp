#include "platform/host_resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

// getaddrinfo needs Winsock started; the lookup starts and stops it itself (the start is counted,
// so a caller's own start is not disturbed), as the POSIX resolver needs nothing started.
std::optional<std::string> resolve_ipv4(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<std::string> text;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      char buffer[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer) != nullptr) text = buffer;
      break;
    }
    ::freeaddrinfo(found);
  }
  ::WSACleanup();
  return text;
}

}  // namespace platform
