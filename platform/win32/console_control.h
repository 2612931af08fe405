// The console control handler of the interrupt watch, reachable by the platform tests so that
// the handler's own path can be driven without a console. Private to platform/.
#pragma once

#include <windows.h>

namespace platform::win32 {

// Ctrl-C, Ctrl-Break and the console window's close count as an interrupt of the watch that
// lives (TRUE: handled); any other event, or no watch, is left to the next handler (FALSE).
BOOL WINAPI console_control(DWORD event);

}  // namespace platform::win32
