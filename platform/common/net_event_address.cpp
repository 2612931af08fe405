/*
 * Reads dotted-decimal text in a single pass into a host-order number; the bind variant differs
 * only in taking missing text as 0.
 */
#include "platform/common/net_event_address.h"

namespace platform {

std::optional<std::uint32_t> peer_address(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return std::nullopt;
    unsigned value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
      // A lone 0 passes, while 01 stops at its second digit.
      if (digits > 0 && value == 0) return std::nullopt;  // a leading zero
      value = value * 10 + static_cast<unsigned>(*text - '0');
      // Checking after each digit keeps a long run from overflowing.
      if (value > 255) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    address = (address << 8) | value;
  }
  if (*text != '\0') return std::nullopt;
  return address;
}

std::optional<std::uint32_t> local_address(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return peer_address(text);
}

}  // namespace platform
