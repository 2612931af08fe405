#include "platform/debug_output.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<DebugSink> g_sink;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void default_output(std::string_view text) {
  const char* where = std::getenv("DT_DEBUG_OUTPUT");
  const std::string_view target = where ? where : "";
  if (target == "stderr") {
    write_all(2, text);
  } else if (target.substr(0, 5) == "file:") {
    const std::string path(target.substr(5));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, text);  // one append per text keeps texts from different threads whole
    ::close(fd);
  } else {
    ::syslog(LOG_DEBUG, "%.*s", static_cast<int>(text.size()), text.data());
  }
}

}  // namespace

void debug_output(std::string_view text) {
  std::shared_ptr<DebugSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(text);
  else default_output(text);
}

void set_debug_sink(DebugSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
}

}  // namespace platform
