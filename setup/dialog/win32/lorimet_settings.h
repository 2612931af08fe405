// Where the native setup program keeps its settings: %APPDATA%\Lorimet\lorimet.ini, the user's
// roaming application-data folder (CSIDL_APPDATA). The file's form, and how it is read (UTF-8, or
// UTF-16 with its byte order mark): setup/dialog/settings_file.h.
#pragma once

#include <string>

namespace setup {

// The settings file's path (UTF-8); empty when the application-data folder is unknown.
std::string DefaultSettingsFile();

}  // namespace setup
