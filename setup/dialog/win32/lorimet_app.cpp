#include "setup/dialog/win32/lorimet_app.h"

#include <windows.h>

#include "setup/dialog/dialog_core.h"
#include "setup/dialog/win32/lorimet_dlg.h"
#include "setup/dialog/win32/lorimet_settings.h"
#include "setup/dialog/win32/message_box.h"
#include "setup/dialog/win32/resource.h"

namespace setup {
namespace {

// String 103, or the same text from the program when the resource is missing.
std::wstring SocketsFailedText() {
  wchar_t text[256] = {};
  if (::LoadStringW(::GetModuleHandleW(nullptr), IDS_SOCKETS_INIT_FAILED, text, 256) > 0) return text;
  return Widen(kMsgSocketsFailed);
}

}  // namespace

bool CLorimetApp::InitInstance() {
  std::uint16_t obtained = 0;
  const int error = platform::SocketLayer::start(m_wRequestedVersion, &obtained);
  if (error != 0 || obtained != kSocketVersion) {
    if (error == 0) platform::SocketLayer::stop();
    ShowLorimetMessage(nullptr, SocketsFailedText());
    m_nExitCode = 1;
    return false;
  }
  {
    CLorimetDlg dlg(LoadSettings(m_settingsFileSet ? m_settingsFile : DefaultSettingsFile()));
    dlg.DoModal();
  }
  platform::SocketLayer::stop();
  m_nExitCode = 0;
  return false;
}

}  // namespace setup
