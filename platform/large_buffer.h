// Memory for a whole-file copy of hundreds of megabytes: uninitialised, page-aligned, released
// on destruction. Where the system offers it, the block is backed by huge pages: first touching
// a large block page by page costs more than reading the file into it, and huge pages cut the
// number of those first touches by 512.
#pragma once

#include <cstddef>

namespace platform {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Reserves `size` bytes (at least one), dropping any earlier block. False when the system
  // has no memory for it.
  bool allocate(std::size_t size);
  void release();

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // length of the mapping that starts at data_
};

}  // namespace platform
