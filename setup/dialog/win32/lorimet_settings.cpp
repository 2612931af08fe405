#include "setup/dialog/win32/lorimet_settings.h"

#include <shlobj.h>
#include <windows.h>

#include "setup/dialog/settings_file.h"
#include "setup/dialog/win32/message_box.h"

namespace setup {
namespace {

constexpr DWORD kLargestFile = 1 << 20;  // a settings file is a few lines

// The whole file, or nothing when it cannot be read.
std::string ReadWholeFile(const std::string& file) {
  HANDLE h = ::CreateFileW(Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart <= kLargestFile) {
    content.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!content.empty() && !::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) got = 0;
    content.resize(got);
  }
  ::CloseHandle(h);
  // Notepad's "Unicode" is UTF-16 with a byte order mark.
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    std::wstring wide((content.size() - 2) / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(content[2 + 2 * i]) |
                                     (static_cast<unsigned char>(content[3 + 2 * i]) << 8));
    content = Narrow(wide);
  }
  return content;
}

}  // namespace

std::string DefaultSettingsFile() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return Narrow(folder) + "\\Lorimet\\lorimet.ini";
}

ChannelSettings LoadSettings(const std::string& file) {
  return ParseSettings(file.empty() ? std::string() : ReadWholeFile(file), file);
}

}  // namespace setup
