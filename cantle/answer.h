// Reading answers of the device's CGI: "key=value" lines, and copying a value into a caller's
// buffer without ever writing past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cantle {

// The value of the first line whose whole key (the text before its first '=') equals `key`.
// Lines end with "\n" or "\r\n"; the last line may lack its end. Lines without '=' are skipped.
std::optional<std::string_view> find_keyword(std::string_view text, std::string_view key);

// Copies `value` with a NUL into buffer[0..size). Returns CANTLE_OK, or CANTLE_E_TOO_SMALL when
// it does not fit (the buffer then holds the empty text).
int32_t copy_out(std::string_view value, char* buffer, int32_t size);

// Empties a caller's buffer when it can be written at all.
void clear_out(char* buffer, int32_t size);

}  // namespace cantle
