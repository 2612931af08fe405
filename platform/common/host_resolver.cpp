/*
 * Turns a host name into dotted text by screening the name, asking the system's resolver for one
 * address and writing out its four bytes.
 */
#include "platform/common/host_resolver.h"

#include "platform/host_resolver.h"

namespace platform {

std::optional<std::string> resolve_ipv4(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> address = os::resolve_first_ipv4(std::string(host));
  if (!address) return std::nullopt;
  std::string text;
  // Highest byte first: 0x7F000001 gives 127.0.0.1.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) text += '.';
    text += std::to_string((*address >> shift) & 0xFF);
  }
  return text;
}

}  // namespace platform
