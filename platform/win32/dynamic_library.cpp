#include "platform/common/dynamic_library.h"

#include <windows.h>

#include "platform/wide_text.h"
#include "platform/win32/error_text.h"

namespace platform::os {

const std::string_view kPathSeparators = "\\/";

void* load_library(const std::string& file, std::string& error) {
  // LoadLibrary wants backslashes in a path; a bare name is searched the system's way.
  std::wstring name = widen(file);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  // No "cannot find the DLL" box from the system: the caller reports the failure.
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryW(name.c_str());
  const DWORD code = ::GetLastError();
  ::SetErrorMode(previous);
  if (module == nullptr) error = file + ": " + win32::error_text(code);
  return module;
}

void* library_symbol(void* handle, const char* name, std::string& error) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle), name);
  if (address == nullptr) error = std::string(name) + ": " + win32::error_text(::GetLastError());
  return reinterpret_cast<void*>(address);
}

void free_library(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }

std::string module_file(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
  return narrow(path);
}

}  // namespace platform::os
