/*
 * Wraps the dl* calls for loading a library, finding a symbol and naming the file that holds an
 * address. Failures come back as null or an empty string, with the loader's text in error where
 * there is such a parameter.
 */
#include "platform/common/dynamic_library.h"

#include <dlfcn.h>

namespace platform::os {
namespace {

std::string last_dl_error(const char* fallback) {
  const char* text = ::dlerror();
  return text ? text : fallback;
}

}  // namespace

const std::string_view kPathSeparators = "/";

void* load_library(const std::string& file, std::string& error) {
  ::dlerror();
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = last_dl_error("cannot load library");
  return handle;
}

void* library_symbol(void* handle, const char* name, std::string& error) {
  ::dlerror();
  void* address = ::dlsym(handle, name);
  if (address == nullptr) error = last_dl_error("entry point not found");
  return address;
}

void free_library(void* handle) { ::dlclose(handle); }

std::string module_file(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace platform::os
