/*
 * Reads a whole regular file into a string, sized once from fstat; an empty file gives an empty
 * string, not nothing.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

std::optional<std::string> read_text_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit) {
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    bool failed = false;
    // One read may give less than asked, hence the loop; bytes appended after fstat are not read.
    while (got < content.size()) {
      const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;  // a file that shrank meanwhile ends early
      got += static_cast<std::size_t>(n);
    }
    // Drops the zero padding left when the file ended early.
    content.resize(got);
    if (!failed) text = std::move(content);
  }
  ::close(fd);
  return text;
}

}  // namespace platform
