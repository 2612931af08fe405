/*
 * Opens a regular file for reading and maps it privately as a whole. open() only records the
 * descriptor and size; map() then makes the bytes available and may be called again without
 * effect. close() undoes both and also runs before each open().
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::~MappedFile() { close(); }

bool MappedFile::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool MappedFile::map() {
  if (fd_ < 0) return false;
  if (data_ != nullptr) return true;
  // mmap refuses a length of zero, so an empty file succeeds with data_ still null.
  if (size_ == 0) return true;
  if (size_ > static_cast<std::uint64_t>(SIZE_MAX)) return false;
  void* address = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (address == MAP_FAILED) return false;
  // Read once, front to back: read ahead generously, and pages already sent may be dropped.
  ::madvise(address, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
  data_ = static_cast<unsigned char*>(address);
  return true;
}

void MappedFile::close() {
  // Unmapping needs size_, which is therefore cleared last.
  if (data_ != nullptr) ::munmap(data_, static_cast<std::size_t>(size_));
  data_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

}  // namespace platform
