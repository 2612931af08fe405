// Where the setup program keeps its settings on Linux: the user's INI file for the program as Qt
// names it, $XDG_CONFIG_HOME/lorimet/lorimet.ini (normally ~/.config/lorimet/lorimet.ini). The
// file's form, and how it is read: setup/dialog/settings_file.h.
#pragma once

#include <string>

namespace setup {

// The settings file's path (UTF-8).
std::string DefaultSettingsFile();

}  // namespace setup
