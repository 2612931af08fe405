/*
 * Has the system allocate and format the message, converts it, trims its end and appends the
 * number.
 */
#include "platform/win32/error_text.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace platform::win32 {

std::string error_text(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  // FORMAT_MESSAGE_ALLOCATE_BUFFER leaves the buffer to the caller, to be freed with LocalFree.
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::string number = "error " + std::to_string(error);
  // On an English system 5 gives "Access is denied. (error 5)".
  return text.empty() ? number : text + " (" + number + ")";
}

}  // namespace platform::win32
