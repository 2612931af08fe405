// The site updater's window without its toolkit: the site table, which actions are open, the
// messages and questions, the settings and the command line, and what each action does, over
// the site core. A view (Qt on Linux, Win32 on Windows) owns one SiteWindowCore, implements
// SiteWindowView for it, forwards every action to it and shows what it reads back.
//
// Threads: everything here runs on the view's thread (the GUI thread), except that the site
// core's threads hand their events over through an event queue and call SiteWindowView::Wake();
// the view then calls DeliverEvents() on its own thread. Nothing on the core's threads ever
// waits for the GUI.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "siteupdater/command_line.h"
#include "siteupdater/secret.h"
#include "siteupdater/site_table.h"
#include "siteupdater/window_settings.h"

namespace site {
struct NotifyRoute;
}

namespace siteupdater {

struct DeviceLogin;

enum class MessageKind { Information, Warning, Error };

// The program's name: the title of the window and of every message.
inline constexpr const char* kProgramTitle = "Site updater";

// A password asked for in the window.
struct PasswordAnswer {
  Secret password;
  bool for_all = false;  // the same for every device still to be asked in this action
};

// What the core needs of its view. Called on the view's thread, except Wake().
class SiteWindowView {
 public:
  virtual ~SiteWindowView() = default;
  // The table: every row replaced; rows added at the end; rows [first, first + count) taken out;
  // rows [first, last] show something new.
  virtual void RowsReset() = 0;
  virtual void RowsInserted(int first, int count) = 0;
  virtual void RowsRemoved(int first, int count) = 0;
  virtual void RowsChanged(int first, int last) = 0;
  // The title, the firmware, login and options lines, the status bar and the actions that are
  // open may have changed: the view reads them again.
  virtual void StateChanged() = 0;
  // A modal message owned by the window; returns when it is closed.
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
  // What an unattended run has to say (no one is there to close a message box): the view writes
  // it to its error output and shows it in its status bar.
  virtual void Note(const std::string& text) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(const std::string& question) = 0;
  // The password of `what` ("admin at http://10.1.2.3/"), typed in a field that hides it; nothing
  // when the person cancels.
  virtual std::optional<PasswordAnswer> AskPassword(const std::string& what) = 0;
  // From any thread: events are waiting; call DeliverEvents() soon, on the view's thread.
  virtual void Wake() = 0;
  // The settings changed: keep them where this view keeps them.
  virtual void SaveSettings(const WindowSettings& settings) = 0;
  // The jobs have ended after a close was asked for: close the window now.
  virtual void CloseWindow() = 0;
  // An unattended run has ended: leave the program with this exit status.
  virtual void Exit(int code) = 0;
};

// Which actions are open now.
struct Actions {
  bool open = false, save = false, add = false, edit = false, remove = false, paste = false;
  bool find = false, login = false, check = false, firmware = false, options = false;
  bool update_selected = false, update_all = false, stop = false, save_report = false;
};

enum class ReportFormat { Json, Csv };

class SiteWindowCore {
 public:
  // The update library's notifications come on its own threads (the callback route), or by
  // `route` (a window of the view's, see SiteLink).
  SiteWindowCore(SiteWindowView& view, WindowSettings settings);
  SiteWindowCore(SiteWindowView& view, WindowSettings settings, const site::NotifyRoute& route);
  ~SiteWindowCore();
  SiteWindowCore(const SiteWindowCore&) = delete;
  SiteWindowCore& operator=(const SiteWindowCore&) = delete;

  // ---- what the view shows ----
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const SiteRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  std::string CellText(int row, Column column) const;
  SortKey CellSortKey(int row, Column column) const;
  ProgressCell Progress(int row) const;
  // The lines `fwupdate` prints for this device, from its last check or job.
  const std::vector<std::string>& LogOf(int row) const { return Row(row).log; }
  Actions EnabledActions(const std::vector<int>& selected) const;
  std::string Title() const;         // "site.csv - Site updater", with '*' when changed
  std::string FirmwareText() const;  // "image.bin (1.0 MB)", or why there is none
  std::string LoginText() const;     // "each device's own password source" or "one login: admin"
  std::string OptionsText() const;
  std::string StatusText() const;  // the tally of the last run, and what runs now
  const WindowSettings& Settings() const { return settings_; }
  const std::string& SiteFile() const { return site_file_; }
  bool Busy() const;  // a check, a scan or a run is under way
  bool Modified() const { return modified_; }
  // A password of the one login was typed this session (it is never shown).
  bool HasSitePassword() const;
  // True while a row's progress moves by itself (the view redraws the progress column).
  bool Animating() const;

  // ---- actions ----
  // After the window shows: opens the command line's site file, applies its options, and with
  // --update-all presses "Update all". With --exit-when-done nobody is in front of the window:
  // messages become notes, nothing is asked, and the program leaves when the run has ended.
  void Start(const CommandLine& line);
  // Opens a site file: each row that cannot be read is named by its line, the others load.
  // False (with a message) when nothing could be read; the table then stays as it was.
  bool Open(const std::string& path);
  bool Save();  // to the site file; false when there is none yet (the view asks for one)
  bool SaveAs(const std::string& path);
  // Adds a device per line of `addresses`; every address, the user and the source must be
  // good, else nothing is added and the reason comes back (for the dialog that took them).
  std::optional<std::string> AddDevices(const std::string& addresses, const std::string& user,
                                        const std::string& password_source);
  std::optional<std::string> EditDevice(int row, const std::string& url, const std::string& user,
                                        const std::string& password_source);
  void RemoveDevices(std::vector<int> rows);
  // One login for every device (with the password typed now; an empty one keeps the one typed
  // before), or each device's own password source.
  std::optional<std::string> SetLogin(bool one_login, const std::string& user, Secret password);
  std::optional<std::string> SetFirmware(const std::string& path);
  std::optional<std::string> SetOptions(const RunOptions& options);
  // The folder the view's file dialogs start in; remembered.
  void SetFolder(const std::string& folder);
  // Asks every address of `range` for its device type (as `fwupdate scan`) and adds each device
  // that answered (one that refused the login too), with `user`; an empty password is the one
  // login's. Devices already in the table are not added again.
  void FindDevices(const std::string& range, int port, const std::string& user, Secret password, int parallel,
                   int connect_timeout_ms);
  void Check(std::vector<int> rows);
  void Update(std::vector<int> rows);
  void UpdateAll();
  // No new job starts; the running ones end.
  void Stop();
  bool SaveReport(const std::string& path, ReportFormat format);
  // The close box: true when the window may close now. While jobs run it asks; on yes it stops
  // them and the view keeps the window (drawing) until CloseWindow().
  bool CanClose();

  // The view's thread, after Wake(): applies what the site core reported.
  void DeliverEvents();

  // ---- the input rules of the dialogs, where the text is typed ----
  static std::optional<std::string> UserProblem(const std::string& user);
  static std::optional<std::string> PasswordSourceProblem(const std::string& source);
  // Every line's problem of a column of addresses ("line 2: 10.1.2: the host ..."), or nothing.
  static std::optional<std::string> AddressesProblem(const std::string& addresses);
  // Why `range` is no range to find devices in ("10.1.2.10-10.1.2.60", "10.1.2.0/24").
  static std::optional<std::string> RangeProblem(const std::string& range);

 private:
  struct Impl;
  std::optional<std::vector<DeviceLogin>> LoginsFor(const std::vector<int>& rows);
  // The rows' activity and progress at the start of work (and their results, for a run).
  void Prepare(const std::vector<int>& rows, Activity activity);
  void WorkEnded(std::vector<SiteRow>& found, const std::string& note);
  void AddFound(std::vector<SiteRow>& found);

  SiteWindowView& view_;
  WindowSettings settings_;
  std::vector<SiteRow> rows_;
  std::string site_file_;
  bool modified_ = false;
  bool unattended_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace siteupdater
