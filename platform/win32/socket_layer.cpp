#include "platform/common/socket_layer.h"

#include <winsock2.h>

namespace platform::os {

// Each counted start is a WSAStartup and each stop a WSACleanup, so Winsock's own count matches
// the layer's.
int start_sockets(std::uint16_t version, std::uint16_t& obtained) {
  WSADATA data{};
  if (const int error = ::WSAStartup(version, &data); error != 0) return error;
  obtained = data.wVersion;
  return 0;
}

int stop_sockets() { return ::WSACleanup() == 0 ? 0 : ::WSAGetLastError(); }

}  // namespace platform::os
