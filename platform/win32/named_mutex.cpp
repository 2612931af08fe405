#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace platform {
namespace {

// A backslash would name a namespace ("Global\", "Local\") or be refused: keep names flat, as
// the POSIX form does with slashes.
std::wstring system_name(const std::string& name) {
  std::wstring text = widen(name);
  for (wchar_t& c : text)
    if (c == L'\\') c = L'_';
  return text;
}

}  // namespace

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::create_or_open(const std::string& name) {
  close();
  const std::wstring sys = system_name(name);
  existed_ = false;
  // Object names are limited to MAX_PATH characters; refused here the same on every system
  // (some accept longer ones).
  if (sys.size() > MAX_PATH) {
    error_ = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, sys.c_str());
  const DWORD error = ::GetLastError();
  if (handle == nullptr) {
    error_ = static_cast<int>(error);
    return false;
  }
  existed_ = error == ERROR_ALREADY_EXISTS;
  error_ = 0;
  handle_ = handle;
  return true;
}

void NamedMutex::close() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
}

// An abandoned mutex is taken as well: its holder has gone.
bool NamedMutex::try_lock() {
  if (handle_ == nullptr) return false;
  const DWORD r = ::WaitForSingleObject(handle_, 0);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void NamedMutex::unlock() {
  if (handle_ != nullptr) ::ReleaseMutex(handle_);
}

// The system removes a name with its last handle; there is nothing left to remove.
void NamedMutex::remove(const std::string&) {}

}  // namespace platform
