/*
 * Supplies the Win32 side of the application core: the settings path, the socket-failure message
 * and the modal dialog.
 */
#include "setup/dialog/win32/lorimet_app.h"

#include <windows.h>

#include "platform/wide_text.h"
#include "setup/dialog/dialog_core.h"
#include "setup/dialog/win32/lorimet_dlg.h"
#include "setup/dialog/win32/lorimet_settings.h"
#include "setup/dialog/win32/message_box.h"
#include "setup/dialog/win32/resource.h"

namespace setup {

// The qualifier picks the namespace function; the bare name would find this member and call itself
// without end.
std::string CLorimetApp::DefaultSettingsFile() const { return setup::DefaultSettingsFile(); }

// String 103, or the same text from the program when the resource is missing.
void CLorimetApp::ShowSocketsFailed() {
  wchar_t text[256] = {};
  // LoadStringW returns the number of characters copied, 0 when the string is missing.
  const bool loaded = ::LoadStringW(::GetModuleHandleW(nullptr), IDS_SOCKETS_INIT_FAILED, text, 256) > 0;
  ShowLorimetMessage(nullptr, loaded ? std::wstring(text) : platform::widen(kMsgSocketsFailed));
}

void CLorimetApp::RunDialog(const ChannelSettings& settings) {
  CLorimetDlg dlg(settings);
  dlg.DoModal();
}

}  // namespace setup
