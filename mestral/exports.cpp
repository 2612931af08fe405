// The two entry points the update library looks up by name.
#include <atomic>
#include <cstring>

#include <ipmestral.h>
#include "mestral/upgrade_client.h"

namespace {
std::atomic<UpgradeProgressFn> g_progress{nullptr};
}

extern "C" IPMESTRAL_API void IPMESTRAL_CALL SetUpgradeCallback(UpgradeProgressFn callback) {
  g_progress.store(callback);
}

extern "C" IPMESTRAL_API int IPMESTRAL_CALL UpGradeEx(const char* address, const char* /*credentials*/,
                                                      const unsigned char* digest, const char* file, int mode) {
  if (address == nullptr || file == nullptr) return IPMESTRAL_ERR_NOT_REACHABLE;
  mestral::UpgradeRequest request;
  request.address = address;
  request.file = file;
  request.mode = mode;
  if (digest != nullptr) std::memcpy(request.digest.data(), digest, request.digest.size());
  // The callback in force when the upgrade starts serves the whole upgrade.
  const UpgradeProgressFn callback = g_progress.load();
  const mestral::ProgressSink progress = [&](int percent, int bytes) {
    if (callback != nullptr) callback(address, percent, bytes);
  };
  try {
    return mestral::run_upgrade(request, mestral::UpgradeSettings::from_environment(), progress);
  } catch (...) {
    return IPMESTRAL_ERR_FILE_READ;  // out of memory for the transfer buffer
  }
}
