// Host-name resolution: the dotted-decimal text of a host's first IPv4 address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Resolves a host name (or a dotted IPv4 text) to the dotted-decimal text of its first IPv4
// address, in the order the system's resolver gives them. Nothing when the name does not
// resolve to an IPv4 address, is empty, or holds a NUL byte.
std::optional<std::string> resolve_ipv4(std::string_view host);

}  // namespace platform
