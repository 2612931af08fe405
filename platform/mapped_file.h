// A file opened for reading (other readers allowed) whose bytes are mapped into memory read-only,
// so that they can be handed to a send without being copied into a buffer first. The pages are
// read in from the file as the send touches them, and the kernel may drop them again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens an existing regular file for reading and learns its size. False when it cannot be
  // opened (missing, not readable, not a regular file).
  bool open(const std::string& path);
  std::uint64_t size() const { return size_; }
  // Maps the whole file read-only, to be read once from start to end. True for an empty file
  // (data() is then null). False when it cannot be mapped.
  bool map();
  const unsigned char* data() const { return data_; }
  void close();

 private:
#ifdef _WIN32
  void* file_ = nullptr;     // the file's HANDLE
  void* mapping_ = nullptr;  // its file-mapping object, while mapped
#else
  int fd_ = -1;
#endif
  std::uint64_t size_ = 0;
  unsigned char* data_ = nullptr;
};

}  // namespace platform
