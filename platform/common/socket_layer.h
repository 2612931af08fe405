// The system's part of the socket layer's start and stop. The count and the version rules are
// the same everywhere (common/socket_layer.cpp); each body supplies these two calls, made under
// the layer's lock, once per counted start and stop.
#pragma once

#include <cstdint>

namespace platform::os {

// Starts the system's sockets at `version`, which the rules have already checked: 0 with the
// version obtained, or the Winsock error.
int start_sockets(std::uint16_t version, std::uint16_t& obtained);
// Stops them once: 0, or the Winsock error.
int stop_sockets();

}  // namespace platform::os
