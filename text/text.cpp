/*
 * Byte-wise text helpers that do not depend on each other's state; the trimmers return views into
 * the caller's buffer, so a result is valid only while that text lives.
 */
#include "text/text.h"

#include <cctype>

namespace text {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_front(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trim_back(std::string_view s, std::string_view chars) {
  const std::size_t last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s, std::string_view chars) { return trim_back(trim_front(s, chars), chars); }

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower requires a value an unsigned char can hold, so a negative char must be converted
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace text
