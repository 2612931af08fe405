/*
 * Counts starts and stops under one mutex; the layer is started while the count is above zero.
 */
#include "socket_layer.h"

#include <signal.h>

#include <mutex>

#include "winsock_error.h"

namespace platform {
namespace {

std::mutex g_mutex;
int g_count = 0;

// Swaps the bytes so that the major number weighs more: 0x0102 (2.1) gives 513 and 0x0201 (1.2)
// gives 258, though the raw values order the other way.
int version_value(std::uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); }

}  // namespace

int SocketLayer::start(std::uint16_t requested, std::uint16_t* obtained) {
  // Refused before the count changes, so a failed start needs no stop.
  if (version_value(requested) < version_value(kLowestVersion)) return wsa::kVERNOTSUPPORTED;
  std::lock_guard lock(g_mutex);
  if (g_count == 0) {
    // A send to a peer that has gone must report an error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ++g_count;
  if (obtained != nullptr)
    *obtained = version_value(requested) > version_value(kHighestVersion) ? kHighestVersion : requested;
  return 0;
}

int SocketLayer::stop() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) return wsa::kNOTINITIALISED;
  --g_count;
  return 0;
}

bool SocketLayer::started() {
  std::lock_guard lock(g_mutex);
  return g_count > 0;
}

int SocketLayer::start_count() {
  std::lock_guard lock(g_mutex);
  return g_count;
}

}  // namespace platform
