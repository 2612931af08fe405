// The setup program's settings file: DigestUser, DigestPassword and DdnsDomain in INI form. Where
// the file lies is the view's business (Linux: the user's configuration folder; Windows: the
// user's application-data folder); how it reads is the same on both. The program only reads
// the file; it never creates or writes it. A missing file or key gives the default value.
#pragma once

#include <string_view>

#include "setup/channel/control_channel.h"

namespace setup {

// The settings in `content`, one "Key=value" a line. Keys may stand before any section or under
// [General]; lines that begin with ";" or "#" are comments. A value is the rest of its line
// without the blanks around it, every other character kept as written (";", "#", ",", "=",
// quotes, backslashes); a value written in double quotes loses those two quotes only, which
// keeps blanks at its ends. DdnsDomain is trimmed of blanks; a blank one counts as not set.
// `file` is only recorded in the result, to be named in messages about the settings.
ChannelSettings ParseSettings(std::string_view content, std::string_view file);

}  // namespace setup
