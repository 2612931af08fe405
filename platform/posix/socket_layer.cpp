#include "platform/common/socket_layer.h"

namespace platform::os {

// Nothing to start: the sockets are the kernel's. The host's signal dispositions are its own:
// every send of this layer's sockets asks the kernel not to raise SIGPIPE (MSG_NOSIGNAL), so a
// peer that has gone gives an error instead.
int start_sockets(std::uint16_t version, std::uint16_t& obtained) {
  obtained = version;
  return 0;
}

int stop_sockets() { return 0; }

}  // namespace platform::os
