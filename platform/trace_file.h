// A text file that one or more threads add whole lines to: opened for reading and writing
// without losing its content (created when missing), truncated at the current position, and
// written with one write call per line so that lines from different threads stay whole.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens (or creates) the file, keeping its content; the position is the start of the file.
  // False when it cannot be opened.
  bool open(const std::string& path);
#ifdef _WIN32
  bool is_open() const { return handle_ != nullptr; }
#else
  bool is_open() const { return fd_ >= 0; }
#endif
  // Cuts the file at the current position. False on failure.
  bool truncate_here();
  // Writes the text at the current position with one write call. False on failure.
  bool write(std::string_view text);
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the file's HANDLE
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
