/*
 * Gives read-only access to a whole disk file through a memory mapping. open() takes the file and
 * its size, map() then makes the contents addressable, and close() undoes both. The destructor and
 * each open() go through close(), so an object holds at most one file.
 */
#include "platform/mapped_file.h"

#include <windows.h>

#include <cstdint>

#include "platform/wide_text.h"

namespace platform {

MappedFile::~MappedFile() { close(); }

bool MappedFile::open(const std::string& path) {
  close();
  // Read once, front to back: the cache manager reads ahead and drops what has been passed.
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // Pipes and consoles open too, but have no fixed size to map.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    ::CloseHandle(file);
    return false;
  }
  file_ = file;
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool MappedFile::map() {
  if (file_ == nullptr) return false;
  if (data_ != nullptr) return true;
  if (size_ == 0) return true;  // an empty file cannot be mapped, and needs no mapping
  // Only a 32-bit build can fail here; without the check the SIZE_T cast below would cut the size
  // short.
  if (size_ > static_cast<std::uint64_t>(SIZE_MAX)) return false;
  HANDLE mapping = ::CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  void* address = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size_));
  if (address == nullptr) {
    ::CloseHandle(mapping);
    return false;
  }
  mapping_ = mapping;
  data_ = static_cast<unsigned char*>(address);
  return true;
}

void MappedFile::close() {
  // Each member is cleared once released, so a repeated close() does nothing.
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  mapping_ = nullptr;
  if (file_ != nullptr) ::CloseHandle(file_);
  file_ = nullptr;
  size_ = 0;
}

}  // namespace platform
