#include "platform/common/dynamic_library.h"

#include "platform/dynamic_library.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() { unload(); }

bool DynamicLibrary::load(const std::string& file) {
  unload();
  handle_ = os::load_library(file, error_);
  if (handle_ == nullptr) return false;
  error_.clear();
  return true;
}

void* DynamicLibrary::symbol(const char* name) {
  if (handle_ == nullptr) {
    error_ = "no library loaded";
    return nullptr;
  }
  return os::library_symbol(handle_, name, error_);
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) os::free_library(handle_);
  handle_ = nullptr;
}

bool DynamicLibrary::names_folder(const std::string& file) {
  return file.find_first_of(os::kPathSeparators) != std::string::npos;
}

// A file without a folder in its path is in the current one.
std::string DynamicLibrary::folder_of(const void* address) {
  const std::string path = os::module_file(address);
  if (path.empty()) return {};
  const auto separator = path.find_last_of(os::kPathSeparators);
  return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

}  // namespace platform
