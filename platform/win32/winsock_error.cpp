#include "platform/winsock_error.h"

#include <winsock2.h>

namespace platform::wsa {

// Winsock reports its errors in these numbers already (WSAGetLastError, and getaddrinfo's
// results, whose EAI_ names are Winsock numbers here), so nothing is translated.
int from_errno(int system_error) { return system_error; }

int from_resolver_error(int resolver_error) { return resolver_error; }

int last_error() { return ::WSAGetLastError(); }

}  // namespace platform::wsa
