#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() { unload(); }

bool DynamicLibrary::load(const std::string& file) {
  unload();
  // LoadLibrary wants backslashes in a path; a bare name is searched the system's way.
  std::wstring name = win32::widen(file);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  // No "cannot find the DLL" box from the system: the caller reports the failure.
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryW(name.c_str());
  const DWORD error = ::GetLastError();
  ::SetErrorMode(previous);
  if (module == nullptr) {
    error_ = file + ": " + win32::error_text(error);
    return false;
  }
  handle_ = module;
  error_.clear();
  return true;
}

void* DynamicLibrary::symbol(const char* name) {
  if (handle_ == nullptr) {
    error_ = "no library loaded";
    return nullptr;
  }
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) error_ = std::string(name) + ": " + win32::error_text(::GetLastError());
  return reinterpret_cast<void*>(address);
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

std::string DynamicLibrary::folder_of(const void* address) {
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
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string(".") : win32::narrow(path.substr(0, slash));
}

}  // namespace platform
