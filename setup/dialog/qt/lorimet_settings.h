// The setup program's settings: DigestUser, DigestPassword and DdnsDomain, read from an INI file
// in the user's configuration folder (by default $XDG_CONFIG_HOME/lorimet/lorimet.ini, that is
// ~/.config/lorimet/lorimet.ini). The program only reads the file; it never creates or writes
// it. A missing file or key gives the default value.
#pragma once

#include <QString>

#include "setup/channel/control_channel.h"

namespace setup {

struct LorimetSettings {
  ChannelSettings channel;  // DigestUser, DigestPassword, DdnsDomain
  QString file;             // where they are read from (named in messages about them)
};

// The file the program reads its settings from.
QString DefaultSettingsFile();

// Reads the settings from `file` in the form of ParseSettings() (setup/dialog/settings_file.h).
LorimetSettings LoadSettings(const QString& file);

}  // namespace setup
