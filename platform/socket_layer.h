// The socket layer's counted start and stop, with the version check of the original interface:
// a caller asks for a version (major in the low byte, minor in the high byte, as 0x0202 for
// 2.2) and is given the highest version the layer offers that is not above the request.
// Sockets can be created only while the layer is started.
#pragma once

#include <cstdint>

namespace platform {

class SocketLayer {
 public:
  static constexpr std::uint16_t kHighestVersion = 0x0202;  // 2.2
  static constexpr std::uint16_t kLowestVersion = 0x0101;   // 1.1

  static constexpr std::uint16_t make_version(int major, int minor) {
    return static_cast<std::uint16_t>((major & 0xFF) | ((minor & 0xFF) << 8));
  }

  // 0 on success with the obtained version; a Winsock error number otherwise
  // (10092 when even the lowest version is above the request). Each success needs a stop().
  static int start(std::uint16_t requested, std::uint16_t* obtained);
  // 0, or 10093 when the layer was not started.
  static int stop();
  static bool started();
  static int start_count();
};

}  // namespace platform
