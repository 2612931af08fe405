// The window core's link to the site core: reading and writing the site file, the password
// sources, and the three kinds of work that run on the site core's threads (a run, a check, a
// scan). The work reports through an event queue; Apply() takes what has arrived, on the
// window's thread, into the table's rows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "siteupdater/secret.h"
#include "siteupdater/site_table.h"
#include "siteupdater/window_settings.h"

namespace site {
struct NotifyRoute;
}

namespace siteupdater {

// A site file as read: its rows, and each line that could not be read, with the reason.
struct LoadedSite {
  std::vector<SiteRow> rows;
  std::vector<std::string> extra_columns;  // the header's further columns, kept when it is saved
  struct Unreadable {
    int line = 0;
    std::string text;  // the line as it stands in the file
    std::string why;
  };
  std::vector<Unreadable> unreadable;
};

// The login one device is asked with, or why it cannot be asked.
struct DeviceLogin {
  std::string user;
  Secret password;
  std::string not_started;  // set: the device is left out with this reason
};

class SiteLink {
 public:
  // `wake` is called from the site core's threads when events are waiting (once until they have
  // been taken by Apply()). `route`: how the update library's notifications reach the host (a
  // window of the view's, whose procedure hands them to site::UpdateHost::window_message, or
  // the library's own threads).
  explicit SiteLink(std::function<void()> wake);
  SiteLink(std::function<void()> wake, const site::NotifyRoute& route);
  // Stops what runs and waits for it.
  ~SiteLink();
  SiteLink(const SiteLink&) = delete;
  SiteLink& operator=(const SiteLink&) = delete;

  // The site file: nothing is read when the file cannot be read at all (the reason comes back).
  static std::optional<std::string> Load(const std::string& path, LoadedSite& site);
  // Writes the rows (and the unreadable lines, kept as comments) as the device list `fwupdate
  // batch` reads, with `extra_columns` after the three of a device; none given and the rows
  // hold what devices answered: the columns of a scan's list.
  static std::optional<std::string> Save(const std::string& path, const std::vector<SiteRow>& rows,
                                         std::vector<std::string> extra_columns,
                                         const std::vector<LoadedSite::Unreadable>& unreadable);
  static std::optional<std::string> PasswordSourceProblem(const std::string& source);
  static std::optional<std::string> RangeProblem(const std::string& range);
  static std::optional<std::string> UserProblem(const std::string& user);
  // Reads the password of a row's env: or file: source; false with the reason.
  static bool ReadPassword(const SiteRow& row, Secret& password, std::string& why);

  // The work; one at a time. `rows` are the table's row numbers (from 0); `logins` one per row.
  // The firmware file must be readable (the caller checks it first).
  void StartRun(const std::vector<SiteRow>& table, std::vector<int> rows, std::vector<DeviceLogin> logins,
                const std::string& firmware, const RunOptions& options);
  void StartCheck(const std::vector<SiteRow>& table, std::vector<int> rows, std::vector<DeviceLogin> logins,
                  const RunOptions& options);
  void StartScan(const std::string& range, int port, const std::string& user, Secret password, int parallel,
                 int connect_timeout_ms);
  // No new job starts; the running ones end.
  void Stop();
  bool Busy() const;
  bool Stopping() const;

  // What Apply() changed.
  struct Applied {
    int first = -1, last = -1;   // the rows that show something new
    bool ended = false;          // the work has ended
    std::vector<SiteRow> found;  // a scan's devices, to add (once it has ended)
    std::string note;            // the site core's note for the status bar, if any
  };
  // The window's thread: the events that arrived, into `rows`.
  Applied Apply(std::vector<SiteRow>& rows);

  // The last run: its tally, its exit status (as `fwupdate batch`), its report.
  bool HasReport() const;
  std::string Tally() const;     // "12 devices: 10 updated, ..."
  std::string Progress() const;  // what runs now: "4 running, 12 of 40 ended"
  int ExitCode() const;
  std::optional<std::string> SaveReport(const std::string& path, bool csv) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace siteupdater
