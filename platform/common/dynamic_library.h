// The system's part of a DynamicLibrary. The object's rules (one library at a time, the error
// text of the last failure, a folder from a module's path) are the same everywhere
// (common/dynamic_library.cpp); each body supplies the loader's calls.
#pragma once

#include <string>
#include <string_view>

namespace platform::os {

// Loads the file: its handle, or null with `error` set to the system's words for the failure.
void* load_library(const std::string& file, std::string& error);
// The entry point of that name: its address, or null with `error` set.
void* library_symbol(void* handle, const char* name, std::string& error);
void free_library(void* handle);
// The file of the module that holds the address, as a UTF-8 path; empty when there is none.
std::string module_file(const void* address);
// The characters that end a folder's name in such a path.
extern const std::string_view kPathSeparators;

}  // namespace platform::os
