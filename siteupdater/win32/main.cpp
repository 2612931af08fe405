// siteupdater.exe: the site updater window (Win32). Opens a site file given on the command line;
// with --update-all --exit-when-done it runs the site unattended and leaves with the exit status
// of `fwupdate batch`. The arguments are taken as Unicode and handed to the command line of
// every view in UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "siteupdater/command_line.h"
#include "siteupdater/win32/site_window.h"

namespace {

// The program's arguments after its name, from the system's Unicode command line.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return args;
  for (int i = 1; i < count; ++i) args.push_back(platform::narrow(words[i]));
  ::LocalFree(words);
  return args;
}

// The help, the version or a usage error. A window program has no console of its own: the text
// goes to the output it was redirected to, else to the console it was started from, else into
// a message box.
void Tell(const std::string& text, bool error) {
  HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  bool own_handle = false;
  if ((!out || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    own_handle = out != INVALID_HANDLE_VALUE;
  }
  if (!out || out == INVALID_HANDLE_VALUE) {
    ::MessageBoxW(nullptr, platform::widen(text).c_str(), platform::widen(siteupdater::kProgramTitle).c_str(),
                  MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    return;
  }
  DWORD written = 0;
  if (::GetFileType(out) == FILE_TYPE_CHAR) {
    // A console shows UTF-16 as it is, whatever its code page.
    const std::wstring wide = platform::widen(text);
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  if (own_handle) ::CloseHandle(out);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  const siteupdater::ParsedCommandLine parsed = siteupdater::parse_command_line(Arguments(), DT_VERSION);
  if (!parsed.run) {
    Tell(parsed.output, parsed.exit_code != 0);
    return parsed.exit_code;
  }
  siteupdater::SiteWindow window(instance, siteupdater::SiteWindow::DefaultSettingsFile());
  if (!window.Create(show)) {
    ::MessageBoxW(nullptr, L"The window could not be made.", platform::widen(siteupdater::kProgramTitle).c_str(),
                  MB_OK | MB_ICONERROR);
    // Nothing started, as when the update library cannot start.
    return siteupdater::kExitStartFailed;
  }
  window.Start(*parsed.run);
  return window.Run();
}
