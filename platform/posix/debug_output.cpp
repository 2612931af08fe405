/*
 * Writes a debug text to the place that choose_debug_place picks from the DT_DEBUG_OUTPUT setting:
 * standard error, a file or the system log. The environment is read again for each text, and a
 * failure is dropped silently.
 */
#include "platform/common/debug_output.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::os {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A write may take only part of the text, so the loop goes on with the rest.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void default_debug_output(std::string_view text) {
  const char* found = std::getenv("DT_DEBUG_OUTPUT");
  const std::string_view setting = found ? found : "";
  const DebugChoice choice = choose_debug_place(setting);
  switch (choice.place) {
    case DebugPlace::StandardError: write_all(2, text); break;
    case DebugPlace::File: {
      const std::string path(setting.substr(choice.path_start));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) return;
      write_all(fd, text);  // one append per text keeps texts from different threads whole
      ::close(fd);
      break;
    }
    // The precision carries the length, since a string_view need not end in a zero byte.
    case DebugPlace::SystemLog: ::syslog(LOG_DEBUG, "%.*s", static_cast<int>(text.size()), text.data()); break;
  }
}

}  // namespace platform::os
