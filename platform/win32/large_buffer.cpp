#include "platform/large_buffer.h"

#include <windows.h>

#include <cstdint>

namespace platform {

LargeBuffer::~LargeBuffer() { release(); }

// Committed, page-aligned memory from VirtualAlloc. Large pages are left out: they need the
// "lock pages in memory" privilege, which an installer's user does not hold.
bool LargeBuffer::allocate(std::size_t size) {
  release();
  if (size == 0) size = 1;
  void* base = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return false;
  data_ = static_cast<unsigned char*>(base);
  size_ = size;
  mapped_ = size;
  return true;
}

void LargeBuffer::release() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace platform
