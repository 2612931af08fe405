/*
 * Reads a whole disk file of bounded size into memory and returns it as text, turning content that
 * opens with the bytes FF FE from UTF-16 into UTF-8 and passing other bytes through unchanged.
 */
#include "platform/text_file.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace platform {
namespace {

// UTF-16 (little-endian, as Windows writes it) after its byte order mark, as UTF-8. An odd
// last byte is no character and is dropped.
std::string from_utf16(const std::string& bytes) {
  // The caller has already found both mark bytes, so the subtraction cannot wrap; 7 bytes give (7
  // - 2) / 2 = 2 characters.
  std::wstring wide((bytes.size() - 2) / 2, L'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                   (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  return narrow(wide);
}

}  // namespace

// An empty file yields an empty string; nullopt means it could not be opened, sized or read, is no
// disk file, or exceeds the limit.
std::optional<std::string> read_text_file(const std::string& path, std::size_t limit) {
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> text;
  LARGE_INTEGER size{};
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) &&
      static_cast<unsigned long long>(size.QuadPart) <= limit) {
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < content.size()) {
      DWORD n = 0;
      if (!::ReadFile(file, content.data() + got, static_cast<DWORD>(content.size() - got), &n, nullptr)) failed = true;
      if (failed || n == 0) break;  // a file that shrank meanwhile ends early
      got += n;
    }
    // Drops the zero padding left when fewer bytes came than the size promised.
    content.resize(got);
    if (!failed) {
      const bool utf16 = content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
                         static_cast<unsigned char>(content[1]) == 0xFE;
      text = utf16 ? from_utf16(content) : std::move(content);
    }
  }
  ::CloseHandle(file);
  return text;
}

}  // namespace platform
