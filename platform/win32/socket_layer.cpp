#include "platform/socket_layer.h"

#include <winsock2.h>

#include <mutex>

#include "platform/winsock_error.h"

namespace platform {
namespace {

std::mutex g_mutex;
int g_count = 0;

int version_value(std::uint16_t v) { return (v & 0xFF) * 256 + (v >> 8); }

}  // namespace

// Each start is a WSAStartup and each stop a WSACleanup, so Winsock's own count matches this
// one. The version rules are checked here first, so that every system gives the same answer:
// below 1.1 is refused, above 2.2 gets 2.2.
int SocketLayer::start(std::uint16_t requested, std::uint16_t* obtained) {
  if (version_value(requested) < version_value(kLowestVersion)) return wsa::kVERNOTSUPPORTED;
  const std::uint16_t asked = version_value(requested) > version_value(kHighestVersion) ? kHighestVersion : requested;
  std::lock_guard lock(g_mutex);
  WSADATA data{};
  if (const int error = ::WSAStartup(asked, &data); error != 0) return error;
  ++g_count;
  if (obtained != nullptr) *obtained = data.wVersion;
  return 0;
}

int SocketLayer::stop() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) return wsa::kNOTINITIALISED;
  --g_count;
  return ::WSACleanup() == 0 ? 0 : ::WSAGetLastError();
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
