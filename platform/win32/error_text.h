// The system's text for an error number, for the failure messages of the Win32 bodies. Private
// to the Win32 bodies of the platform layer.
#pragma once

#include <string>

namespace platform::win32 {

// The system's text for an error number (FormatMessage), without its line break, followed by
// the number; the number alone when the system has no text for it.
std::string error_text(unsigned long error);

}  // namespace platform::win32
