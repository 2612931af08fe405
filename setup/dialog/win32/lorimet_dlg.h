// The native setup dialog: dialog template 102 (lorimet.rc), run modally with DialogBoxParamW.
//
// The handlers, texts and states are CLorimetDlgCore's; this class is its Win32 view. The
// dialog procedure forwards the clicks on 1002, 1005, 1006 and 1010, the OK command (Enter in an
// edit: nothing) and Cancel (the Close button, Escape, the close box) to the core, and the core
// reads and changes the controls through GetDlgItem by template id. Every exchange with the
// device blocks the dialog's thread; the wait cursor shows meanwhile. Minimised, the dialog
// draws its icon (icon 128) centred in its client area and offers it as the drag icon.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "setup/dialog/dialog_core.h"

namespace setup {

class CLorimetDlg : public CDialogView {
 public:
  // `settings.file` names the settings file in the messages about the settings.
  explicit CLorimetDlg(ChannelSettings settings, ChannelTimeouts timeouts = {});
  ~CLorimetDlg() override;
  CLorimetDlg(const CLorimetDlg&) = delete;
  CLorimetDlg& operator=(const CLorimetDlg&) = delete;

  // Runs the dialog modally until it is closed; returns what it ended with (IDCANCEL), or -1
  // when the template could not be loaded.
  INT_PTR DoModal(HWND parent = nullptr);
  // The same dialog without a modal loop of its own (tests drive it from theirs). Ending it
  // destroys the window. Null on failure.
  HWND Create(HWND parent = nullptr);

  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND GetDlgItem(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }
  HICON Icon() const { return m_hIcon; }
  // True once the dialog has been ended (by Cancel in any of its forms).
  bool Ended() const { return m_ended; }
  const CControlChannel& Channel() const { return m_core.Channel(); }

  // CDialogView: the controls by template id, the messages, the wait cursor, the end.
  std::string ItemText(int id) const override;
  void SetItemText(int id, std::string_view text) override;
  void EnableItem(int id, bool enabled) override;
  void ShowItem(int id, bool shown) override;
  void UpdateItemNow(int id) override;
  void ShowMessage(std::string_view text) override;
  void SetWaitCursor(bool on) override;
  void EndDialog() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  BOOL OnInitDialog();
  bool OnCommand(int id, int code);
  void OnPaintIconic();

  CLorimetDlgCore m_core;
  HWND m_hWnd = nullptr;
  HICON m_hIcon = nullptr;       // icon 128 at the system's large icon size
  HICON m_hSmallIcon = nullptr;  // icon 128 at the small icon size
  bool m_modal = false;
  bool m_ended = false;
  bool m_waiting = false;
  HCURSOR m_restoreCursor = nullptr;
};

}  // namespace setup
