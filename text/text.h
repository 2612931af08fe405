// Small text helpers that several modules need alike: the white space of C's isspace, trimming
// a set of characters from the ends of a text, lower case, and the decimal number a text begins
// with.
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace text {

// Space and tab, the blanks that separate items within one line.
inline constexpr std::string_view kSpaceTab = " \t";

// Space, tab, line feed, vertical tab, form feed or carriage return: isspace in the "C" locale,
// without a locale lookup.
bool is_blank(char c);

// `s` without the characters of `chars` at its start, at its end, or at both ends.
std::string_view trim_front(std::string_view s, std::string_view chars = kSpaceTab);
std::string_view trim_back(std::string_view s, std::string_view chars = kSpaceTab);
std::string_view trim(std::string_view s, std::string_view chars = kSpaceTab);

// `s` with its letters in lower case, byte by byte as std::tolower has them.
std::string lower(std::string_view s);

// The number at the start of `text` by atoi's rules: blanks (is_blank), an optional '+' or '-',
// then decimal digits as far as they go; 0 when there are none. A value beyond the range of T is
// held at T's minimum or maximum instead of wrapping: the caller's T is the bound.
template <std::signed_integral T>
T leading_number(std::string_view text) {
  using Magnitude = std::make_unsigned_t<T>;
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The largest magnitude the sign allows: one more below zero than above.
  const auto max = static_cast<Magnitude>(std::numeric_limits<T>::max());
  const Magnitude limit = negative ? static_cast<Magnitude>(max + 1u) : max;
  Magnitude magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<Magnitude>(text[i] - '0');
    if (magnitude > (limit - digit) / 10u) {
      magnitude = limit;
      break;
    }
    magnitude = static_cast<Magnitude>(magnitude * 10u + digit);
  }
  if (!negative) return static_cast<T>(magnitude);
  if (magnitude == limit) return std::numeric_limits<T>::min();
  return static_cast<T>(-static_cast<T>(magnitude));
}

}  // namespace text
