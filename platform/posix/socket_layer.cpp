#include "platform/socket_layer.h"

#include <mutex>

#include "platform/winsock_error.h"

namespace platform {
namespace {

std::mutex g_mutex;
int g_count = 0;

int version_value(std::uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); }

}  // namespace

int SocketLayer::start(std::uint16_t requested, std::uint16_t* obtained) {
  if (version_value(requested) < version_value(kLowestVersion)) return wsa::kVERNOTSUPPORTED;
  std::lock_guard lock(g_mutex);
  // The host's signal dispositions are its own: every send of this layer's sockets asks the
  // kernel not to raise SIGPIPE (MSG_NOSIGNAL), so a peer that has gone gives an error instead.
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
