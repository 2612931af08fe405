// The address texts that NetEventSocket's bind and connect take, read by one rule on every
// system, so that a text a host passes means the same address (or the same refusal) whichever
// system the library runs on.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// An address is the strict dotted-decimal form that inet_pton reads: four decimal parts of 0 to
// 255, one to three digits each and no leading zero (the older rules would read one as octal),
// separated by single points, nothing before or after. Both give it in host byte order, and
// nothing for any other text.

// The address to bind to: no text, or an empty one, is any address (0).
std::optional<std::uint32_t> local_address(const char* text);
// The address to connect to: no text, or an empty one, names no peer.
std::optional<std::uint32_t> peer_address(const char* text);

}  // namespace platform
