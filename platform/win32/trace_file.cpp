/*
 * Holds one file handle for reading and writing, with null meaning closed, so truncating or
 * writing without an open file just returns false.
 */
#include "platform/trace_file.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace platform {

TraceFile::~TraceFile() { close(); }

bool TraceFile::open(const std::string& path) {
  close();
  // OPEN_ALWAYS keeps existing content and starts at offset 0, so writes overwrite old text from
  // the beginning unless truncate_here cuts it first.
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  return true;
}

bool TraceFile::truncate_here() { return handle_ != nullptr && ::SetEndOfFile(handle_) != 0; }

bool TraceFile::write(std::string_view text) {
  if (handle_ == nullptr) return false;
  if (text.size() > 0xFFFFFFFFu) return false;
  DWORD written = 0;
  return ::WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}

void TraceFile::close() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
  // Null makes a repeated close harmless.
  handle_ = nullptr;
}

}  // namespace platform
