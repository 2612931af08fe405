// Where the native setup program keeps its settings: %APPDATA%\Lorimet\lorimet.ini, the user's
// roaming application-data folder (CSIDL_APPDATA). The file holds DigestUser, DigestPassword and
// DdnsDomain in the form of ParseSettings() (setup/dialog/settings_file.h), as UTF-8 (a UTF-8
// or UTF-16 byte order mark is understood). The program only reads it.
#pragma once

#include <string>

#include "setup/channel/control_channel.h"

namespace setup {

// The settings file's path (UTF-8); empty when the application-data folder is unknown.
std::string DefaultSettingsFile();

// Reads the settings from `file` (UTF-8 path); a missing or unreadable file gives every default.
// The result names `file` in the messages about the settings.
ChannelSettings LoadSettings(const std::string& file);

}  // namespace setup
