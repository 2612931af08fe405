// A small text file read whole, as UTF-8 text: the settings files of the programs. The file is
// only read; nothing is ever created. On Windows a file that begins with the UTF-16 byte order
// mark (what the system's own editor writes as "Unicode") is turned into UTF-8, since text files
// there come in both forms; elsewhere the bytes are given as they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The text of the file at `path` (UTF-8), or nothing when it is missing, cannot be read, is not
// a regular file or holds more than `limit` bytes.
std::optional<std::string> read_text_file(const std::string& path, std::size_t limit);

}  // namespace platform
