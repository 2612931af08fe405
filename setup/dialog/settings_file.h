// The setup program's settings file: DigestUser, DigestPassword and DdnsDomain in INI form. Where
// the file lies is the view's business (Linux: the user's configuration folder; Windows: the
// user's application-data folder); how it is read is the same on both. The program only reads
// the file; it never creates or writes it. A missing file or key gives the default value.
#pragma once

#include <cstddef>
#include <string>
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

// A settings file is a few lines; a larger file is not one.
inline constexpr std::size_t kLargestSettingsFile = std::size_t{1} << 20;

// The settings of `file` (a UTF-8 path), read through the platform layer (on Windows a UTF-16
// file with its byte order mark is read too). A missing, unreadable or larger file, or an empty
// path, gives every default. The result names `file` in the messages about the settings.
ChannelSettings LoadSettings(const std::string& file);

}  // namespace setup
