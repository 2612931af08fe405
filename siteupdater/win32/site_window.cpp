#include "siteupdater/win32/site_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/wide_text.h"
#include "site/update_host.h"
#include "siteupdater/win32/dialogs.h"
#include "siteupdater/win32/prompts.h"
#include "siteupdater/win32/resource.h"
#include "siteupdater/win32/site_list.h"

namespace siteupdater {
namespace {

using platform::narrow;
using platform::widen;

// The redraws of the rows whose progress moves by itself.
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationMs = 100;
// How often a window that waits for its jobs to end looks at the core when nothing comes.
constexpr DWORD kFinishLookMs = 1000;

// An unattended run has ended, or the jobs have after a close: the window goes (posted, so that
// the core's call that asked for it returns first).
constexpr UINT kCloseMessage = WM_APP + 3;
// The system tells a per-monitor aware window that its display's DPI changed (Windows 8.1 and
// later; the headers of the oldest system we build for do not name it).
constexpr UINT kDpiChangedMessage = 0x02E0;

// The smallest size the window can be made, in dialog units.
constexpr int kMinWidth = 300, kMinHeight = 180;

constexpr wchar_t kSiteFilter[] = L"Site files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
constexpr wchar_t kReportFilter[] = L"JSON report (*.json)\0*.json\0CSV table (*.csv)\0*.csv\0";
constexpr wchar_t kFirmwareFilter[] =
    L"Firmware (*.bin;*.img;*.kwc;*.pkg)\0*.bin;*.img;*.kwc;*.pkg\0All files (*.*)\0*.*\0";

std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

std::string FolderOf(const std::string& file) { return narrow(FsPath(file).parent_path().wstring()); }

WindowSettings LoadSettingsFile(const std::string& file) {
  if (file.empty()) return {};
  std::ifstream in(FsPath(file), std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return parse_settings(content.str());
}

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

// Setting the same text again would redraw (and flicker) for nothing.
void SetTextIfChanged(HWND window, const std::wstring& text) {
  if (window && WindowText(window) != text) ::SetWindowTextW(window, text.c_str());
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::string SiteWindow::DefaultSettingsFile() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return narrow(folder) + "\\siteupdater\\siteupdater.ini";
}

SiteWindow::SiteWindow(HINSTANCE instance, std::string settings_file, std::shared_ptr<Prompts> prompts)
    : instance_(instance),
      settings_file_(std::move(settings_file)),
      prompts_(prompts ? std::move(prompts) : std::make_shared<Prompts>()),
      loaded_settings_(LoadSettingsFile(settings_file_)) {}

SiteWindow::~SiteWindow() {
  // The core stops and waits for its jobs before the window they report to goes; the jobs' last
  // notifications still come to the window, so it answers them while they end.
  FinishWork();
  core_.reset();
  // Gone with its owner (a test, say), the window leaves the thread's message loop alone.
  quit_when_gone_ = false;
  if (window_) ::DestroyWindow(window_);
  if (icon_large_) ::DestroyIcon(icon_large_);
  if (icon_small_) ::DestroyIcon(icon_small_);
}

bool SiteWindow::Create(int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  accelerators_ = ::LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDR_SITE_ACCELERATORS));
  const HWND window = ::CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_SITE_WINDOW), nullptr, &DialogProcedure,
                                           reinterpret_cast<LPARAM>(this));
  if (!window) return false;
  ::ShowWindow(window, show);
  return true;
}

void SiteWindow::Start(const CommandLine& line) { core_->Start(line); }

void SiteWindow::FinishWork() {
  if (!core_ || !core_->Busy()) return;
  core_->Stop();
  bool quit = false;
  int quit_code = 0;
  while (core_->Busy() && window_) {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quit_code = static_cast<int>(message.wParam);
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (!core_->Busy()) break;
    // Until a message comes (a send is handled inside the wait's next Peek); the bound only
    // makes the loop look at the core again.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, kFinishLookMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  // A quit that came meanwhile is the loop's that follows.
  if (quit) ::PostQuitMessage(quit_code);
}

int SiteWindow::Run() {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (PreTranslate(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return exit_code_.value_or(0);
}

bool SiteWindow::PreTranslate(MSG& message) {
  if (!window_) return false;
  // Only the keys meant for this window or its controls: a message box has its own loop.
  if (message.hwnd != window_ && !::IsChild(window_, message.hwnd)) return false;
  if (accelerators_ && ::TranslateAcceleratorW(window_, accelerators_, &message)) return true;
  return ::IsDialogMessageW(window_, &message) != 0;
}

// ---- the window ----

INT_PTR CALLBACK SiteWindow::DialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    reinterpret_cast<SiteWindow*>(lparam)->OnInitDialog(window);
    return TRUE;
  }
  auto* self = reinterpret_cast<SiteWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
  // Before the core is made (the controls' first notifications) and after it has gone, the
  // dialog's default handling is all there is.
  if (!self || !self->window_ || !self->core_) return FALSE;
  LRESULT result = 0;
  if (!self->OnMessage(message, wparam, lparam, result)) return FALSE;
  ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

bool SiteWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case kNotifyMessage:
      // The update library waits in its send until this returns: copy and return at once.
      result = site::UpdateHost::window_message(wparam, lparam);
      return true;
    case kWakeMessage: core_->DeliverEvents(); return true;
    case kCloseMessage:
      close_allowed_ = true;
      ::DestroyWindow(window_);
      return true;
    case WM_COMMAND: OnCommand(LOWORD(wparam)); return true;
    case WM_NOTIFY: return OnNotify(*reinterpret_cast<NMHDR*>(lparam), result);
    case WM_SIZE:
      ::SendMessageW(status_, WM_SIZE, 0, 0);
      Layout();
      return true;
    case WM_GETMINMAXINFO: {
      RECT least{0, 0, kMinWidth, kMinHeight};
      ::MapDialogRect(window_, &least);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {least.right, least.bottom};
      return true;
    }
    case kDpiChangedMessage: {
      // The system proposes the window's place and size at the new DPI.
      const RECT* proposed = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                     proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return true;
    }
    case WM_TIMER:
      if (wparam != kAnimationTimer) return false;
      OnTimer();
      return true;
    case WM_CLOSE: OnClose(); return true;
    case WM_DESTROY:
      ::KillTimer(window_, kAnimationTimer);
      window_ = table_ = log_ = status_ = nullptr;
      if (quit_when_gone_) ::PostQuitMessage(exit_code_.value_or(0));
      return true;
    default: return false;
  }
}

void SiteWindow::OnInitDialog(HWND window) {
  window_ = wake_window_ = window;
  table_ = ::GetDlgItem(window, IDC_SITE_TABLE);
  log_ = ::GetDlgItem(window, IDC_DEVICE_LOG);
  status_ = ::GetDlgItem(window, IDC_STATUS_BAR);

  icon_large_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(IDR_SITEUPDATER), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  icon_small_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(IDR_SITEUPDATER), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_large_));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));

  BuildSortMenu();

  // The library's notifications come to this window as sent messages of the program's range.
  core_ = std::make_unique<SiteWindowCore>(static_cast<SiteWindowView&>(*this), loaded_settings_,
                                           site::NotifyRoute::to_window(window, kNotifyMessage));
  list_ = std::make_unique<SiteList>(table_, *core_);
  list_->Rebuild({});
  StateChanged();
  Layout();
}

// View > Sort by: one entry per column, named from the columns' titles, first in the View menu.
void SiteWindow::BuildSortMenu() {
  const HMENU menu = ::GetMenu(window_);
  const HMENU view = ::GetSubMenu(menu, 3);
  if (!view) return;
  const HMENU sort = ::CreatePopupMenu();
  for (int c = 0; c < kColumnCount; ++c) {
    const std::wstring entry = L"&" + std::to_wstring(c + 1) + L" " + widen(column_title(static_cast<Column>(c)));
    ::AppendMenuW(sort, MF_STRING, IDM_SORT_FIRST + c, entry.c_str());
  }
  ::InsertMenuW(view, 0, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sort), L"&Sort by");
  ::InsertMenuW(view, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

// The lines of the firmware, login and options above the table, the table, the selected
// device's log below it (a quarter of the height) and the status bar at the bottom.
void SiteWindow::Layout() {
  if (!window_) return;
  RECT client;
  ::GetClientRect(window_, &client);
  RECT status_box;
  ::GetWindowRect(status_, &status_box);
  const int status_height = status_box.bottom - status_box.top;
  RECT units{7, 4, 53, 14};  // margin, gap, button width, button height
  ::MapDialogRect(window_, &units);
  RECT title_units{40, 8, 0, 0};  // the line titles' width, a line of text's height
  ::MapDialogRect(window_, &title_units);
  const int margin = units.left, gap = units.top, button_width = units.right, button_height = units.bottom;
  const int title_width = title_units.left, text_height = title_units.top;
  const int width = client.right - client.left;

  struct Line {
    int title, text, button;
  };
  const Line lines[] = {{IDC_FIRMWARE_TITLE, IDC_FIRMWARE_TEXT, IDC_FIRMWARE_CHOOSE},
                        {IDC_LOGIN_TITLE, IDC_LOGIN_TEXT, IDC_LOGIN_CHANGE},
                        {IDC_OPTIONS_TITLE, IDC_OPTIONS_TEXT, IDC_OPTIONS_SET}};
  HDWP places = ::BeginDeferWindowPos(11);
  const auto place = [&](HWND control, int x, int y, int w, int h) {
    if (places)
      places = ::DeferWindowPos(places, control, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                                SWP_NOZORDER | SWP_NOACTIVATE);
  };
  int y = margin;
  const int text_y = (button_height - text_height) / 2;
  const int text_width = width - 2 * margin - title_width - button_width - 2 * gap;
  for (const Line& line : lines) {
    place(::GetDlgItem(window_, line.title), margin, y + text_y, title_width, text_height);
    place(::GetDlgItem(window_, line.text), margin + title_width + gap, y + text_y, text_width, text_height);
    place(::GetDlgItem(window_, line.button), width - margin - button_width, y, button_width, button_height);
    y += button_height + gap;
  }
  const int available = client.bottom - status_height - gap - y;
  const int log_height = std::max(available / 4, 2 * button_height);
  const int table_height = available - log_height - gap;
  place(table_, margin, y, width - 2 * margin, table_height);
  place(log_, margin, y + table_height + gap, width - 2 * margin, log_height);
  if (places) ::EndDeferWindowPos(places);
}

// ---- the table ----

std::vector<int> SiteWindow::SelectedRows() const { return list_ ? list_->SelectedRows() : std::vector<int>(); }

void SiteWindow::SelectRows(const std::vector<int>& rows) {
  if (list_) list_->SelectRows(rows);
}

void SiteWindow::ShowLogOfCurrent() {
  if (!log_ || !list_) return;
  const int row = list_->CurrentRow();
  std::string text;
  if (row >= 0 && row < core_->RowCount())
    for (const std::string& line : core_->LogOf(row)) text += line + "\r\n";
  const std::wstring wide = widen(text);
  if (WindowText(log_) == wide) return;
  ::SetWindowTextW(log_, wide.c_str());
  // The newest line in sight.
  const auto end = static_cast<WPARAM>(wide.size());
  ::SendMessageW(log_, EM_SETSEL, end, static_cast<LPARAM>(end));
  ::SendMessageW(log_, EM_SCROLLCARET, 0, 0);
}

bool SiteWindow::OnNotify(NMHDR& header, LRESULT& result) {
  if (header.hwndFrom != table_ || !list_) return false;
  if (list_->OnNotify(header, result)) return true;
  switch (header.code) {
    case LVN_ITEMCHANGED: {
      if (list_->Rebuilding()) return true;
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      if ((change.uChanged & LVIF_STATE) && ((change.uNewState ^ change.uOldState) & (LVIS_SELECTED | LVIS_FOCUSED))) {
        ShowLogOfCurrent();
        StateChanged();
      }
      return true;
    }
    case LVN_ODSTATECHANGED:  // a range of rows selected at once (shift+click)
      if (list_->Rebuilding()) return true;
      ShowLogOfCurrent();
      StateChanged();
      return true;
    case LVN_ITEMACTIVATE: OnCommand(IDM_EDIT); return true;
    default: return false;
  }
}

void SiteWindow::OnTimer() {
  list_->Tick();
  ::SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(widen(core_->StatusText()).c_str()));
  if (!core_->Animating()) {
    ::KillTimer(window_, kAnimationTimer);
    timer_running_ = false;
  }
}

// ---- actions ----

void SiteWindow::OnCommand(int command) {
  const Actions a = core_->EnabledActions(SelectedRows());
  switch (command) {
    case IDM_OPEN:
      if (a.open) OnOpen();
      break;
    case IDM_SAVE:
      if (a.save) OnSave();
      break;
    case IDM_SAVE_AS:
      if (a.save) OnSaveAs();
      break;
    case IDM_SAVE_REPORT:
      if (a.save_report) OnSaveReport();
      break;
    case IDM_QUIT: OnClose(); break;
    case IDM_ADD:
      if (a.add) OnAdd();
      break;
    case IDM_EDIT:
      if (a.edit) OnEdit();
      break;
    case IDM_PASTE:
      if (a.paste) OnPaste();
      break;
    case IDM_FIND:
      if (a.find) OnFind();
      break;
    case IDM_LOGIN:
    case IDC_LOGIN_CHANGE:
      if (a.login) OnLogin();
      break;
    case IDM_OPTIONS:
    case IDC_OPTIONS_SET:
      if (a.options) OnOptions();
      break;
    case IDM_REMOVE:
      if (a.remove) core_->RemoveDevices(SelectedRows());
      break;
    case IDM_SELECT_ALL: list_->SelectAll(); break;
    case IDM_FIRMWARE:
    case IDC_FIRMWARE_CHOOSE:
      if (a.firmware) OnFirmware();
      break;
    case IDM_CHECK:
      if (a.check) OnCheck();
      break;
    case IDM_UPDATE_SELECTED:
      if (a.update_selected) core_->Update(SelectedRows());
      break;
    case IDM_UPDATE_ALL:
      if (a.update_all) core_->UpdateAll();
      break;
    case IDM_STOP:
      if (a.stop) core_->Stop();
      break;
    case IDM_FOCUS_TABLE: ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(table_), TRUE); break;
    case IDM_FOCUS_LOG: ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log_), TRUE); break;
    case IDOK:  // Enter: on the table it edits the row, as a double click does
      if (::GetFocus() == table_) OnCommand(IDM_EDIT);
      break;
    case IDCANCEL: break;  // Esc does not close the site's window
    default:
      if (command >= IDM_SORT_FIRST && command < IDM_SORT_FIRST + kColumnCount) list_->SortBy(command - IDM_SORT_FIRST);
      break;
  }
}

void SiteWindow::OnOpen() {
  const std::string file = prompts_->OpenFileName(window_, L"Open a site file", core_->Settings().folder, kSiteFilter);
  if (file.empty()) return;
  core_->SetFolder(FolderOf(file));
  core_->Open(file);
}

void SiteWindow::OnSave() {
  if (!core_->Save()) OnSaveAs();
}

void SiteWindow::OnSaveAs() {
  const std::string& current = core_->SiteFile();
  const std::string file = prompts_->SaveFileName(
      window_, L"Save the site file", current.empty() ? core_->Settings().folder : current, kSiteFilter, L"csv");
  if (file.empty()) return;
  core_->SetFolder(FolderOf(file));
  core_->SaveAs(file);
}

void SiteWindow::OnSaveReport() {
  const std::string file =
      prompts_->SaveFileName(window_, L"Save the report", core_->Settings().folder, kReportFilter, L"json");
  if (file.empty()) return;
  core_->SetFolder(FolderOf(file));
  core_->SaveReport(file, EndsWithNoCase(file, ".csv") ? ReportFormat::Csv : ReportFormat::Json);
}

void SiteWindow::OnFirmware() {
  const std::string& current = core_->Settings().firmware;
  const std::string file =
      prompts_->OpenFileName(window_, L"Choose the firmware file",
                             current.empty() ? core_->Settings().folder : FolderOf(current), kFirmwareFilter);
  if (file.empty()) return;
  core_->SetFolder(FolderOf(file));
  if (const auto why = core_->SetFirmware(file)) ShowMessage(MessageKind::Error, *why);
}

void SiteWindow::AddDevicesWith(const std::string& addresses) {
  // New rows take the login of the row before them, as a person adding a column expects.
  const int last = core_->RowCount() - 1;
  const std::string user = last >= 0 ? core_->Row(last).user : core_->Settings().site_user;
  const std::string source = last >= 0 ? core_->Row(last).password_source : "prompt";
  DeviceDialog dialog(DeviceDialog::Mode::Add, addresses, user, source);
  while (dialog.Run(*prompts_, window_)) {
    const auto why = core_->AddDevices(dialog.Addresses(), dialog.User(), dialog.PasswordSource());
    if (!why) return;
    ShowMessage(MessageKind::Warning, *why);
  }
}

void SiteWindow::OnAdd() { AddDevicesWith({}); }

// The clipboard's text, a column of addresses, into the Add dialog.
void SiteWindow::OnPaste() {
  std::string text;
  if (::OpenClipboard(window_)) {
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
        text = narrow(wide);
        ::GlobalUnlock(data);
      }
    }
    ::CloseClipboard();
  }
  AddDevicesWith(text);
}

void SiteWindow::OnEdit() {
  const std::vector<int> rows = SelectedRows();
  if (rows.size() != 1 || !core_->EnabledActions(rows).edit) return;
  const SiteRow& row = core_->Row(rows.front());
  DeviceDialog dialog(DeviceDialog::Mode::Edit, row.url, row.user, row.password_source);
  while (dialog.Run(*prompts_, window_)) {
    const auto why = core_->EditDevice(rows.front(), dialog.Addresses(), dialog.User(), dialog.PasswordSource());
    if (!why) return;
    ShowMessage(MessageKind::Warning, *why);
  }
}

void SiteWindow::OnFind() {
  FindDialog::Values values;
  values.user = core_->Settings().site_user;
  FindDialog dialog(values, core_->HasSitePassword());
  if (!dialog.Run(*prompts_, window_)) return;
  const FindDialog::Values& v = dialog.Result();
  core_->FindDevices(v.range, v.port, v.user, dialog.TakePassword(), v.parallel, v.connect_timeout_ms);
}

void SiteWindow::OnLogin() {
  const WindowSettings& s = core_->Settings();
  LoginDialog dialog(s.one_login, s.site_user, core_->HasSitePassword());
  if (!dialog.Run(*prompts_, window_)) return;
  if (const auto why = core_->SetLogin(dialog.OneLogin(), dialog.User(), dialog.TakePassword()))
    ShowMessage(MessageKind::Warning, *why);
}

void SiteWindow::OnOptions() {
  OptionsDialog dialog(core_->Settings().options);
  if (!dialog.Run(*prompts_, window_)) return;
  if (const auto why = core_->SetOptions(dialog.Result())) ShowMessage(MessageKind::Warning, *why);
}

// The selected rows, or every row when none is selected.
void SiteWindow::OnCheck() {
  std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    rows.resize(static_cast<std::size_t>(core_->RowCount()));
    std::iota(rows.begin(), rows.end(), 0);
  }
  core_->Check(std::move(rows));
}

void SiteWindow::OnClose() {
  // While jobs run the core asks, stops them and keeps the window (drawing, answering the
  // library's messages) until they have ended: CloseWindow().
  if (close_allowed_ || core_->CanClose()) {
    close_allowed_ = true;
    ::DestroyWindow(window_);
  }
}

// ---- the core's view ----

void SiteWindow::RowsReset() {
  list_->Rebuild({});
  ShowLogOfCurrent();
}

void SiteWindow::RowsInserted(int, int) { list_->Rebuild(list_->SelectedRows()); }

void SiteWindow::RowsRemoved(int first, int count) {
  list_->RowsRemoved(first, count);
  ShowLogOfCurrent();
}

void SiteWindow::RowsChanged(int first, int last) {
  list_->RowsChanged(first, last);
  const int current = list_->CurrentRow();
  if (current >= first && current <= last) ShowLogOfCurrent();
}

void SiteWindow::StateChanged() {
  if (!window_ || !core_) return;
  SetTextIfChanged(window_, widen(core_->Title()));
  SetTextIfChanged(::GetDlgItem(window_, IDC_FIRMWARE_TEXT), widen(core_->FirmwareText()));
  SetTextIfChanged(::GetDlgItem(window_, IDC_LOGIN_TEXT), widen(core_->LoginText()));
  SetTextIfChanged(::GetDlgItem(window_, IDC_OPTIONS_TEXT), widen(core_->OptionsText()));
  ::SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(widen(core_->StatusText()).c_str()));

  const Actions a = core_->EnabledActions(SelectedRows());
  const std::pair<int, bool> states[] = {{IDM_OPEN, a.open},
                                         {IDM_SAVE, a.save},
                                         {IDM_SAVE_AS, a.save},
                                         {IDM_SAVE_REPORT, a.save_report},
                                         {IDM_ADD, a.add},
                                         {IDM_EDIT, a.edit},
                                         {IDM_REMOVE, a.remove},
                                         {IDM_PASTE, a.paste},
                                         {IDM_FIND, a.find},
                                         {IDM_LOGIN, a.login},
                                         {IDM_FIRMWARE, a.firmware},
                                         {IDM_OPTIONS, a.options},
                                         {IDM_CHECK, a.check},
                                         {IDM_UPDATE_SELECTED, a.update_selected},
                                         {IDM_UPDATE_ALL, a.update_all},
                                         {IDM_STOP, a.stop}};
  const HMENU menu = ::GetMenu(window_);
  for (const auto& [command, on] : states)
    ::EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  ::EnableWindow(::GetDlgItem(window_, IDC_FIRMWARE_CHOOSE), a.firmware);
  ::EnableWindow(::GetDlgItem(window_, IDC_LOGIN_CHANGE), a.login);
  ::EnableWindow(::GetDlgItem(window_, IDC_OPTIONS_SET), a.options);

  if (core_->Animating() && !timer_running_) {
    ::SetTimer(window_, kAnimationTimer, kAnimationMs, nullptr);
    timer_running_ = true;
  }
}

void SiteWindow::ShowMessage(MessageKind kind, const std::string& text) { prompts_->Message(window_, kind, text); }

void SiteWindow::Note(const std::string& text) {
  std::fprintf(stderr, "siteupdater: %s\n", text.c_str());
  std::fflush(stderr);
  if (status_) ::SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(widen(text).c_str()));
}

bool SiteWindow::Ask(const std::string& question) { return prompts_->Ask(window_, question); }

std::optional<PasswordAnswer> SiteWindow::AskPassword(const std::string& what) {
  return prompts_->Password(window_, what);
}

void SiteWindow::Wake() {
  // Any thread: the window's thread takes the events when it comes to the message; this thread
  // goes on at once. The handle is set before the core exists and never changes.
  ::PostMessageW(wake_window_, kWakeMessage, 0, 0);
}

// Written beside the file and moved over it, so that a failed write never leaves half a file.
void SiteWindow::SaveSettings(const WindowSettings& settings) {
  if (settings_file_.empty()) return;
  const std::filesystem::path path = FsPath(settings_file_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temporary = path;
  temporary += L".new";
  const std::string text = format_settings(settings);
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    written = !out.fail();
  }
  if (written && ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return;
  std::filesystem::remove(temporary, ec);
  const std::wstring note = L"The settings could not be kept in " + path.wstring();
  if (status_) ::SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(note.c_str()));
}

void SiteWindow::CloseWindow() {
  close_allowed_ = true;
  if (window_) ::PostMessageW(window_, kCloseMessage, 0, 0);
}

void SiteWindow::Exit(int code) {
  exit_code_ = code;
  // Posted: an unattended run may end (a site file it cannot read) before the loop runs.
  CloseWindow();
}

}  // namespace siteupdater
