// A shared library loaded by file name at run time, with its entry points looked up by name.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the file (a path, or a bare name searched the system's way). False on failure.
  bool load(const std::string& file);
  bool is_loaded() const { return handle_ != nullptr; }
  // The entry point, or null when the library has none of that name.
  void* symbol(const char* name);
  template <typename Fn>
  Fn function(const char* name) {
    return reinterpret_cast<Fn>(symbol(name));
  }
  void unload();
  // What went wrong in the last failed call, in words.
  const std::string& error() const { return error_; }

  // The folder of the shared object that holds the given address (for finding neighbours).
  static std::string folder_of(const void* address);
  // Whether a file text names a folder (has a path separator of the system's), rather than a bare
  // name that the loader would search for.
  static bool names_folder(const std::string& file);

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
