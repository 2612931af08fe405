/*
 * Keeps one descriptor, with -1 for closed, whose file offset decides where truncation and writing
 * take place.
 */
#include "platform/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

TraceFile::~TraceFile() { close(); }

bool TraceFile::open(const std::string& path) {
  // Reopening must release the earlier descriptor, or it would leak.
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool TraceFile::truncate_here() {
  if (fd_ < 0) return false;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  return position >= 0 && ::ftruncate(fd_, position) == 0;
}

bool TraceFile::write(std::string_view text) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  // A partial write counts as failure and is not continued.
  return n == static_cast<ssize_t>(text.size());
}

void TraceFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
