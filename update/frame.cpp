// Library start-up and shutdown: the upgrade library's binding, the upload client's start and
// callback, and the job list.
#include <cstdlib>

#include "platform/dynamic_library.h"
#include "update/update_internal.h"
#include "update/upload_link.h"

namespace brevant {
namespace {

#ifdef _WIN32
constexpr const char* kUpgradeLibrary = "ipmestral.dll";
#else
constexpr const char* kUpgradeLibrary = "libipmestral.so";
#endif

std::mutex g_frame_mutex;  // serialises init and cleanup
platform::DynamicLibrary g_upgrade_library;
std::atomic<UpGradeExFn> g_upgrade{nullptr};
std::atomic<SetUpgradeCallbackFn> g_set_upgrade_callback{nullptr};
bool g_upload_registered = false;
bool g_upload_started = false;

// The upgrade library's file: the setting, or the default name, beside this library unless the
// setting names a path.
std::string upgrade_library_file() {
  std::string name = kUpgradeLibrary;
  if (const char* setting = std::getenv("BREVANT_UPGRADE_LIBRARY"); setting != nullptr && *setting != '\0')
    name = setting;
  if (platform::DynamicLibrary::names_folder(name)) return name;
  const std::string folder = platform::DynamicLibrary::folder_of(reinterpret_cast<const void*>(&upgrade_library_file));
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

UpGradeExFn bound_upgrade() { return g_upgrade.load(); }

}  // namespace brevant

using namespace brevant;

extern "C" BREVANT_API int32_t BREVANT_CALL IPU1_UpdateInit(void) {
  std::lock_guard lock(g_frame_mutex);
  if (job_list()) return 1;  // already initialised
  if (!g_upgrade_library.load(upgrade_library_file())) return -1;
  g_upgrade.store(g_upgrade_library.function<UpGradeExFn>("UpGradeEx"));
  g_set_upgrade_callback.store(g_upgrade_library.function<SetUpgradeCallbackFn>("SetUpgradeCallback"));
  if (g_upgrade.load() == nullptr || g_set_upgrade_callback.load() == nullptr) return -1;
  g_set_upgrade_callback.load()(&UpgradeProgressCallback);
  if (upload::register_notify(true) != 0) return -2;
  g_upload_registered = true;
  if (upload::init() != 0) return -3;
  g_upload_started = true;
  set_job_list(std::make_shared<JobList>());
  return 1;
}

extern "C" BREVANT_API void BREVANT_CALL IPU1_UpdateCleanup(void) {
  std::lock_guard lock(g_frame_mutex);
  if (const SetUpgradeCallbackFn set = g_set_upgrade_callback.load()) set(nullptr);
  if (g_upload_registered) upload::register_notify(false);
  g_upload_registered = false;
  // No upgrade worker may still be inside the library that is about to be unloaded.
  join_all_workers();
  g_upgrade.store(nullptr);
  g_set_upgrade_callback.store(nullptr);
  g_upgrade_library.unload();
  if (g_upload_started) upload::deinit();
  g_upload_started = false;
  // The jobs themselves belong to the host; a delivery still under way keeps the list alive.
  std::shared_ptr<JobList> list = job_list();
  set_job_list(nullptr);
  if (list) {
    list->clear();
    list->notify_callback.store(nullptr);
    list->notify_window.store(nullptr);
    list->notify_message.store(0);
  }
}
