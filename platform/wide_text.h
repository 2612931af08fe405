// Text at the Win32 boundary: the tool set keeps its texts in UTF-8, the system's W calls take
// and give UTF-16. Every conversion between the two goes through these two functions, whoever
// makes the call: the Win32 bodies of this layer, the native views of the programs, the WinHTTP
// transport of the CGI library and the Windows tests. Windows builds only (body:
// win32/wide_text.cpp); no other system takes UTF-16.
#pragma once

#ifdef _WIN32

#  include <string>
#  include <string_view>

namespace platform {

// UTF-8 to UTF-16. Bytes that are not UTF-8 (a device's text in another code page) become the
// replacement character U+FFFD, as MultiByteToWideChar makes them without MB_ERR_INVALID_CHARS:
// never other letters, and nothing around them is lost.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace platform

#endif
