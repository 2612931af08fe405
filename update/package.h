// Firmware package reader: the text-field helpers shared by the package and record headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevant {

// The 21 characters of the signature; the file's byte 21 is the NUL after them.
inline constexpr std::string_view kPackageSignature{"IP_DEVICE_FILE|IP_PKG"};
inline constexpr std::size_t kSignatureSize = kPackageSignature.size() + 1;
inline constexpr std::size_t kTagSize = 20;
inline constexpr std::size_t kMinPackageSize = 30;
// Longest field value that still counts as present.
inline constexpr std::size_t kMaxFieldValue = 1024;

// The value of the first '|'-separated field of `header` that begins with `key` (compared
// case-sensitively; empty fields are skipped): the rest of that field. Absent when no field
// matches or when that value is longer than kMaxFieldValue characters.
std::optional<std::string_view> FindField(std::string_view header, std::string_view key);

// A decimal number read from a field value: optional leading spaces, an optional sign,
// then digits up to the first non-digit. An absent value or one without digits reads as 0;
// values beyond the 32-bit range are held at its nearest end.
std::int32_t FieldNumber(std::optional<std::string_view> value);

}  // namespace brevant
