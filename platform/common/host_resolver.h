// The system's part of a host-name lookup. Which names are looked up at all, which of the
// answers counts and how it is written are the same everywhere (common/host_resolver.cpp); each
// body asks its resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The first entry of a resolver's answer list (the system's addrinfo records) that holds an
// IPv4 address, in the list's order; null when none does. `ipv4` is the system's AF_INET.
template <typename AddressInfo>
const AddressInfo* first_ipv4_entry(const AddressInfo* list, int ipv4) {
  for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next)
    if (entry->ai_family == ipv4 && entry->ai_addr != nullptr) return entry;
  return nullptr;
}

namespace os {
// The first IPv4 address the system's resolver gives for the name (a host name or a dotted
// text, without NUL bytes), in host byte order; nothing when it gives none.
std::optional<std::uint32_t> resolve_first_ipv4(const std::string& name);
}  // namespace os

}  // namespace platform
