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

// Reads the settings from `file`, one "Key=value" a line. Keys may stand before any section or
// under [General]; lines that begin with ";" or "#" are comments. A value is the rest of its
// line without the blanks around it, every other character kept as written (";", "#", ",",
// "=", quotes, backslashes); a value written in double quotes loses those two quotes only, which
// keeps blanks at its ends. DdnsDomain is trimmed of blanks; a blank one counts as not set.
LorimetSettings LoadSettings(const QString& file);

}  // namespace setup
