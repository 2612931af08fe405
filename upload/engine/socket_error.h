// Socket error numbers (the Winsock numbers) to fixed texts, written to the debugger output
// with the name of the failing step.
#pragma once

#include <cstddef>

// The table's text for the code, or null when the code has none.
const char* SocketErrorText(int code);

// Writes "<context> - <text> \r\n" (or "<text> \r\n" without a context) as a level-1 message;
// with `out`, also formats "<text>(<code>)" and, with a context, " - <context>" into it, cut to
// `outSize` bytes including the NUL. Codes outside the table read "Unknown Error (<code>)".
// Always returns 0.
int ReportSocketError(int code, const char* context, char* out = nullptr, std::size_t outSize = 0);
