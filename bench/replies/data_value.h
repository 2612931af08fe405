// What both readers of the replies benchmark do with a reply: read the number after "data=".
#pragma once

#include <cstddef>
#include <cstring>

inline long DataValue(const char* text, std::size_t n) {
  static constexpr char kKey[] = "data=";
  const void* at = memmem(text, n, kKey, sizeof kKey - 1);
  if (at == nullptr) return 0;
  const char* p = static_cast<const char*>(at) + sizeof kKey - 1;
  const char* end = text + n;
  long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
  return v;
}
