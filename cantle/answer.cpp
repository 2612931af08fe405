#include "cantle/answer.h"

#include <cstring>

#include <cantle.h>

namespace cantle {

std::optional<std::string_view> find_keyword(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line.substr(0, eq) == key) return line.substr(eq + 1);
  }
  return std::nullopt;
}

int32_t copy_out(std::string_view value, char* buffer, int32_t size) {
  if (size < 1 || value.size() >= static_cast<std::size_t>(size)) {
    clear_out(buffer, size);
    return CANTLE_E_TOO_SMALL;
  }
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return CANTLE_OK;
}

void clear_out(char* buffer, int32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace cantle
