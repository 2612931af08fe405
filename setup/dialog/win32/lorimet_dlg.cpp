/*
 * Connects a dialog window to the shared core in both directions. Windows calls DialogProc, which
 * finds the object through the pointer kept in DWLP_USER and passes clicks to the core; the core
 * answers through the view methods, which look controls up by id. m_hWnd is set at WM_INITDIALOG
 * and cleared at WM_NCDESTROY, so GetDlgItem gives null outside that span. DoModal and Create
 * share the procedure, and m_modal decides how the window is ended.
 */
#include "setup/dialog/win32/lorimet_dlg.h"

#include "platform/wide_text.h"
#include "setup/dialog/win32/message_box.h"
#include "setup/dialog/win32/resource.h"

namespace setup {
namespace {

HINSTANCE ProgramInstance() { return ::GetModuleHandleW(nullptr); }

HICON LoadProgramIcon(int metricX, int metricY) {
  return static_cast<HICON>(::LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                         ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

}  // namespace

CLorimetDlg::CLorimetDlg(ChannelSettings settings, ChannelTimeouts timeouts)
    : m_core(*this, std::move(settings), timeouts),
      m_hIcon(LoadProgramIcon(SM_CXICON, SM_CYICON)),
      m_hSmallIcon(LoadProgramIcon(SM_CXSMICON, SM_CYSMICON)) {}

// A modeless window still open must go first: destroying it sends messages to DialogProc, which
// uses this object, and the window still refers to the icons.
CLorimetDlg::~CLorimetDlg() {
  if (m_hWnd != nullptr && !m_modal) ::DestroyWindow(m_hWnd);
  if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
  if (m_hSmallIcon != nullptr) ::DestroyIcon(m_hSmallIcon);
}

INT_PTR CLorimetDlg::DoModal(HWND parent) {
  m_modal = true;
  m_ended = false;
  return ::DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_LORIMET_DIALOG), parent, &CLorimetDlg::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

HWND CLorimetDlg::Create(HWND parent) {
  m_modal = false;
  m_ended = false;
  return ::CreateDialogParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_LORIMET_DIALOG), parent, &CLorimetDlg::DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CLorimetDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CLorimetDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    // Set before OnInitDialog, because the core reaches its controls through this handle.
    self->m_hWnd = hwnd;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CLorimetDlg*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages that come before WM_INITDIALOG or after WM_NCDESTROY find no object and get the
  // default handling.
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND: return self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_PAINT:
      if (!::IsIconic(hwnd)) return FALSE;
      self->OnPaintIconic();
      return TRUE;
    case WM_QUERYDRAGICON:
      // One of the messages whose result a dialog procedure returns directly.
      return reinterpret_cast<INT_PTR>(self->m_hIcon);
    // Windows asks for the cursor again when the mouse moves; without this answer the wait cursor
    // would be replaced. The result itself goes through DWLP_MSGRESULT.
    case WM_SETCURSOR:
      if (!self->m_waiting) return FALSE;
      ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      self->m_hWnd = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

BOOL CLorimetDlg::OnInitDialog() {
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  m_core.OnInitDialog();
  return TRUE;  // the focus goes to the first control in tab order
}

// Takes clicks only: an edit's notices, such as EN_CHANGE, arrive here with a nonzero code and are
// left to the dialog manager.
bool CLorimetDlg::OnCommand(int id, int code) {
  // The dialog manager sends IDOK and IDCANCEL for Enter and Escape with code 0 as well.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK: m_core.OnOK(); return true;
    case IDCANCEL: m_core.OnCancel(); return true;
    case IDC_CONNECT: m_core.OnConnect(); return true;
    case IDC_REGIST: m_core.OnRegist(); return true;
    case IDC_DELETE: m_core.OnDelete(); return true;
    case IDC_SET_PORTS: m_core.OnSetPorts(); return true;
    default: return false;
  }
}

void CLorimetDlg::OnPaintIconic() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // The icon is centred with rounding: in a client area 37 wide, a 32-pixel icon starts at (37 -
  // 32 + 1) / 2 = 3.
  const int cx = ::GetSystemMetrics(SM_CXICON);
  const int cy = ::GetSystemMetrics(SM_CYICON);
  ::DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
}

// ---- the core's view ----

std::string CLorimetDlg::ItemText(int id) const {
  HWND item = GetDlgItem(id);
  if (item == nullptr) return {};
  // One character more than the length leaves room for the terminating null, and the resize to the
  // copied count drops it: "8080" takes a buffer of 5 and ends at 4.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return platform::narrow(text);
}

void CLorimetDlg::SetItemText(int id, std::string_view text) {
  ::SetDlgItemTextW(m_hWnd, id, platform::widen(text).c_str());
}

void CLorimetDlg::EnableItem(int id, bool enabled) {
  if (HWND item = GetDlgItem(id)) ::EnableWindow(item, enabled ? TRUE : FALSE);
}

void CLorimetDlg::ShowItem(int id, bool shown) {
  if (HWND item = GetDlgItem(id)) ::ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

void CLorimetDlg::UpdateItemNow(int id) {
  if (HWND item = GetDlgItem(id)) ::UpdateWindow(item);
}

void CLorimetDlg::ShowMessage(std::string_view text) { ShowLorimetMessage(m_hWnd, platform::widen(text)); }

void CLorimetDlg::SetWaitCursor(bool on) {
  // A repeated call must stop here: a second switch-on would store the wait cursor itself as the
  // one to restore.
  if (on == m_waiting) return;
  m_waiting = on;
  if (on) m_restoreCursor = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  else
    ::SetCursor(m_restoreCursor != nullptr ? m_restoreCursor
                                           : ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void CLorimetDlg::EndDialog() {
  m_ended = true;
  if (m_hWnd == nullptr) return;
  // The modal call only marks the dialog, which closes once the procedure returns; DestroyWindow
  // runs WM_NCDESTROY at once and so clears m_hWnd before it returns.
  if (m_modal) ::EndDialog(m_hWnd, IDCANCEL);
  else ::DestroyWindow(m_hWnd);
}

}  // namespace setup
