// UTF-8 text of the tool set to and from the UTF-16 of the Win32 W calls. Private to the Win32
// bodies of the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// The system's text for an error number (FormatMessage), without its line break; the number
// alone when the system has none.
std::string error_text(unsigned long error);

}  // namespace platform::win32
