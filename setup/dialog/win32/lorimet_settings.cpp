/*
 * Builds the settings path below the user's application-data folder; a failed folder lookup gives
 * an empty path, which LoadSettings answers with defaults.
 */
#include "setup/dialog/win32/lorimet_settings.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/wide_text.h"

namespace setup {

std::string DefaultSettingsFile() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return platform::narrow(folder) + "\\Lorimet\\lorimet.ini";
}

}  // namespace setup
