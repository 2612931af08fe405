// The site updater's main window on Windows: a native Win32 view over the window core, the same
// core (and so the same behaviour and texts) as the Linux window's.
//
// How it maps onto the core:
//  - SiteWindow implements SiteWindowView, as the Qt window does: the core tells it which rows
//    changed and when the state changed; the window reads everything it shows back from the core
//    (cell texts, progress cells, the title, the firmware, login and options lines, the tally,
//    which actions are open). No site logic lives here.
//  - The window is built from a dialog template (IDD_SITE_WINDOW in siteupdater.rc): a modeless
//    dialog with a sizing frame and the menu IDR_SITE_MENU. Every action is a menu command with
//    an accelerator (IDR_SITE_ACCELERATORS, the Linux window's keys); the message loop gives each
//    key to the accelerators first, then to IsDialogMessage for Tab and the mnemonics. WM_SIZE
//    lays the controls out again, so they follow the window's size; the template's places are
//    those of the first size only.
//  - The device table (SiteList, site_list.h) is a list view in report view with owner data
//    (LVS_OWNERDATA): the list keeps no copy of the rows, LVN_GETDISPINFO asks the core for each
//    cell's text. Its positions map to the core's rows, sorted by the core's sort keys when a
//    column title is clicked (again: descending). The progress column is custom-drawn (NM_CUSTOMDRAW):
//    a bar with the device's percentage, or a block travelling back and forth while something
//    happens whose amount is not known, with the cell's text over it; a timer redraws it while
//    the core says a row's progress moves by itself. The result column takes its row's tone.
//  - The site core's threads reach the window through Wake(): it posts kWakeMessage and returns
//    at once; the window's thread then calls DeliverEvents(). Nothing on those threads waits
//    for the window.
//  - The update library's notifications take the window route: the core initialises it with
//    IPU1_RegistNotifyMessage(this window, kNotifyMessage), a message of the program's own range
//    (WM_APP up), and the dialog procedure hands every kNotifyMessage to
//    site::UpdateHost::window_message, which copies what it needs out of the record (it lives
//    only until the send returns) and returns at once. So every notification arrives as a sent
//    message on the thread that draws the window; that thread never waits for a job.
//  - Closing while jobs run: the core asks, stops the run and keeps the window until the jobs
//    have ended (CloseWindow()); the message loop keeps running meanwhile, so the library's sends
//    are answered and the window keeps drawing.
//  - The settings (never a password) are kept in %APPDATA%\siteupdater\siteupdater.ini, in the
//    form every view shares (siteupdater/window_settings.h).
//
// Threads: everything here runs on the thread that created the window, except Wake().
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "siteupdater/window_core.h"

namespace siteupdater {

// Messages of the program's own range.
inline constexpr UINT kWakeMessage = WM_APP + 1;    // the site core's events are waiting
inline constexpr UINT kNotifyMessage = WM_APP + 2;  // the update library's notification (window route)

class Prompts;
class SiteList;

class SiteWindow : private SiteWindowView {
 public:
  // `settings_file`: where the settings are read and kept (UTF-8). `prompts`: the modal
  // exchanges (null: real message boxes, dialogs and file choosers).
  SiteWindow(HINSTANCE instance, std::string settings_file, std::shared_ptr<Prompts> prompts = nullptr);
  ~SiteWindow() override;
  SiteWindow(const SiteWindow&) = delete;
  SiteWindow& operator=(const SiteWindow&) = delete;

  // Makes the window from its template and shows it; false when the system refused.
  bool Create(int show);
  // Opens the command line's site file and, with --update-all, starts the run.
  void Start(const CommandLine& line);
  // The message loop, until the window is gone: the exit status of an unattended run, else 0.
  int Run();
  // What the loop does with one message before it is dispatched: the accelerators, then the
  // dialog's keys. True when it has been handled.
  bool PreTranslate(MSG& message);

  HWND Handle() const { return window_; }
  HWND Table() const { return table_; }
  HWND LogView() const { return log_; }
  HWND StatusBar() const { return status_; }
  const SiteWindowCore& Core() const { return *core_; }
  SiteWindowCore& Core() { return *core_; }
  // The rows of the site (the core's numbering) that are selected now, in ascending order.
  std::vector<int> SelectedRows() const;
  // Selects these rows of the site (the core's numbering).
  void SelectRows(const std::vector<int>& rows);
  // The exit status an unattended run ended with, once it has.
  std::optional<int> ExitCode() const { return exit_code_; }
  // The settings file's default place: %APPDATA%\siteupdater\siteupdater.ini (UTF-8); empty when
  // the application-data folder is unknown.
  static std::string DefaultSettingsFile();

 private:
  static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // A message of the dialog; true when handled (with `result` for the messages that return one).
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
  void OnInitDialog(HWND window);
  void BuildSortMenu();
  void Layout();
  void OnCommand(int command);
  bool OnNotify(NMHDR& header, LRESULT& result);
  void OnClose();
  void OnTimer();
  // Stops what runs and answers the window's messages (the library's sends among them) until the
  // core's work has ended.
  void FinishWork();

  void ShowLogOfCurrent();

  // The actions that need more than the core (a file name, a choice).
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  void OnSaveReport();
  void OnFirmware();
  void OnCheck();
  void OnAdd();
  void OnEdit();
  void OnPaste();
  void OnFind();
  void OnLogin();
  void OnOptions();
  void AddDevicesWith(const std::string& addresses);

  // SiteWindowView
  void RowsReset() override;
  void RowsInserted(int first, int count) override;
  void RowsRemoved(int first, int count) override;
  void RowsChanged(int first, int last) override;
  void StateChanged() override;
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void Note(const std::string& text) override;
  bool Ask(const std::string& question) override;
  std::optional<PasswordAnswer> AskPassword(const std::string& what) override;
  void Wake() override;
  void SaveSettings(const WindowSettings& settings) override;
  void CloseWindow() override;
  void Exit(int code) override;

  HINSTANCE instance_;
  std::string settings_file_;
  std::shared_ptr<Prompts> prompts_;
  WindowSettings loaded_settings_;
  HWND window_ = nullptr;
  HWND wake_window_ = nullptr;  // the window Wake() posts to: set before the core exists, never changed
  HWND table_ = nullptr;
  HWND log_ = nullptr;
  HWND status_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HICON icon_large_ = nullptr;
  HICON icon_small_ = nullptr;
  // Made with the window: the core's notification route is this window.
  std::unique_ptr<SiteWindowCore> core_;
  std::unique_ptr<SiteList> list_;  // the table, made with the core
  bool timer_running_ = false;
  bool close_allowed_ = false;
  bool quit_when_gone_ = true;  // closed by the person or the core: the message loop ends
  std::optional<int> exit_code_;
};

}  // namespace siteupdater
