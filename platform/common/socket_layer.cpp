#include "platform/common/socket_layer.h"

#include <mutex>

#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {
namespace {

std::mutex g_mutex;
int g_count = 0;

// A version as a number that orders them: the major version first.
int version_value(std::uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); }

}  // namespace

// The version rules come first, so that every system gives the same answer: below 1.1 is
// refused, above 2.2 gets 2.2.
int SocketLayer::start(std::uint16_t requested, std::uint16_t* obtained) {
  if (version_value(requested) < version_value(kLowestVersion)) return wsa::kVERNOTSUPPORTED;
  const std::uint16_t asked = version_value(requested) > version_value(kHighestVersion) ? kHighestVersion : requested;
  std::lock_guard lock(g_mutex);
  std::uint16_t version = asked;
  if (const int error = os::start_sockets(asked, version); error != 0) return error;
  ++g_count;
  if (obtained != nullptr) *obtained = version;
  return 0;
}

int SocketLayer::stop() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) return wsa::kNOTINITIALISED;
  --g_count;
  return os::stop_sockets();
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
