// CGI1_GetKeyword over an arbitrary answer text: the input holds the buffer size, the key and
// the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cantle.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(0, 300);
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  // Exactly `capacity` bytes, so that any write past them is seen.
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  const int32_t r = CGI1_GetKeyword(text.c_str(), key.c_str(), capacity > 0 ? buffer.data() : nullptr, capacity);
  if (r == CANTLE_OK && (capacity == 0 || std::memchr(buffer.data(), '\0', buffer.size()) == nullptr)) std::abort();
  return 0;
}
