/*
 * Holds the site table and carries out each window action on the view's thread, leaving device
 * work to a SiteLink. An action first refuses while work runs or input is bad, then changes the
 * rows or settings, then tells the view what to read again. Check, Update and FindDevices hand
 * their job to the link; results come back when the view calls DeliverEvents after Wake, and
 * WorkEnded closes the job. The kind of work last started, kept in Impl, decides how its end is
 * handled. In an unattended run, questions are skipped and problems become notes and exit codes.
 */
#include "siteupdater/window_core.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "site/event_text.h"
#include "site/update_host.h"
#include "siteupdater/device_address.h"
#include "siteupdater/site_link.h"

namespace siteupdater {
namespace {

using Clock = std::chrono::steady_clock;

// Paths are UTF-8 everywhere in the window; the file system is asked in its own form.
std::filesystem::path fs_path(const std::string& utf8) {
  // The detour through u8string marks the bytes as UTF-8. A path built straight from std::string
  // would be read in the platform's narrow encoding, which on Windows is a code page, and names
  // with accents could then miss their file.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string file_name(const std::string& path) {
  // Both separators count, so "C:\sites\a.csv" and "/sites/a.csv" each give "a.csv". A name
  // without a separator comes back whole.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the firmware file cannot be sent, or nothing; its size when it can.
std::optional<std::string> firmware_problem(const std::string& path, std::uintmax_t* size = nullptr) {
  if (path.empty()) return std::string("no firmware file is chosen");
  std::error_code ec;
  // The error_code overload reports through ec instead of throwing, so a path that cannot be
  // examined ends as a message.
  const auto status = std::filesystem::status(fs_path(path), ec);
  if (ec || !std::filesystem::exists(status)) return path + " does not exist";
  if (!std::filesystem::is_regular_file(status)) return path + " is not a file";
  // Opened only to learn whether it can be read; the stream is closed on return and nothing is
  // kept from it.
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) return path + " cannot be read";
  const std::uintmax_t bytes = std::filesystem::file_size(fs_path(path), ec);
  if (ec) return path + " cannot be read";
  if (bytes == 0) return path + " is empty";
  // Written on success alone, so a caller must not use the size when a reason came back.
  if (size) *size = bytes;
  return std::nullopt;
}

}  // namespace

// Kept out of the header so that a view can include it without the link's own header.
struct SiteWindowCore::Impl {
  // The link holds on to this lambda and may call it from another thread, so the view has to
  // outlive the link.
  Impl(SiteWindowView& view, site::NotifyRoute route) : link([&view] { view.Wake(); }, route) {}

  // Stays set after the work has ended: StatusText and WorkEnded still need to know what kind it
  // was. None holds only until the first job.
  enum class Work { None, Run, Check, Scan };

  SiteLink link;
  Work work = Work::None;
  Secret site_password;  // the one login's, typed this session
  // Kept from Open so that SaveAs can write these lines back; losing them here would lose them
  // from the file.
  std::vector<LoadedSite::Unreadable> unreadable;
  std::vector<std::string> extra_columns;  // the site file's further columns
  RunOptions options;                      // those in force: the remembered ones, or the command line's over them
  std::string firmware;                    // likewise
  std::string report;                      // --report: written when an unattended run ends
  std::string summary;                     // what the last check or scan came to, for the status bar
  bool closing = false;                    // the window closes once the work has ended
};

SiteWindowCore::SiteWindowCore(SiteWindowView& view, WindowSettings settings)
    : SiteWindowCore(view, std::move(settings), site::NotifyRoute::callback()) {}

SiteWindowCore::SiteWindowCore(SiteWindowView& view, WindowSettings settings, const site::NotifyRoute& route)
    : view_(view), settings_(std::move(settings)), impl_(std::make_unique<Impl>(view, route)) {
  // Copies, not references: Start lays the command line's values over these two, and settings_
  // must keep the remembered ones, since it is what SaveSettings receives.
  impl_->options = settings_.options;
  impl_->firmware = settings_.firmware;
}

SiteWindowCore::~SiteWindowCore() {
  // Stops the work and waits for it, before the rows it reports on go.
  impl_.reset();
}

// ---- what the view shows ----

std::string SiteWindowCore::CellText(int row, Column column) const {
  // Rows are counted from 0 in the code and from 1 for the reader, so row 0 is handed on as number
  // 1.
  return cell_text(Row(row), row + 1, column, Clock::now());
}

SortKey SiteWindowCore::CellSortKey(int row, Column column) const { return sort_key(Row(row), row + 1, column); }

ProgressCell SiteWindowCore::Progress(int row) const { return progress_cell(Row(row), Clock::now()); }

bool SiteWindowCore::Busy() const { return impl_->link.Busy(); }

bool SiteWindowCore::Animating() const { return Busy(); }

bool SiteWindowCore::HasSitePassword() const { return !impl_->site_password.empty(); }

Actions SiteWindowCore::EnabledActions(const std::vector<int>& selected) const {
  Actions a;
  const bool idle = !Busy();
  const bool any = !rows_.empty();
  a.open = a.add = a.paste = a.find = a.login = a.firmware = a.options = idle;
  // An empty table can still be saved when it has a file, so that removing the last device can
  // reach the disk.
  a.save = idle && (any || !site_file_.empty());
  a.edit = idle && selected.size() == 1;
  a.remove = idle && !selected.empty();
  a.check = a.update_all = idle && any;
  a.update_selected = idle && !selected.empty();
  // Closes after the first press, while the running jobs are still ending.
  a.stop = Busy() && !impl_->link.Stopping();
  a.save_report = idle && impl_->link.HasReport();
  return a;
}

std::string SiteWindowCore::Title() const {
  const std::string name = site_file_.empty() ? std::string("New site") : file_name(site_file_);
  return (modified_ ? "*" : "") + name + " - " + kProgramTitle;
}

std::string SiteWindowCore::FirmwareText() const {
  if (impl_->firmware.empty()) return "none chosen";
  std::uintmax_t size = 0;
  // The file is examined again at each call, so the line follows what is on the disk now; size is
  // filled because no reason came back.
  if (const auto why = firmware_problem(impl_->firmware, &size)) return *why;
  return impl_->firmware + " (" + site::size_text(size) + ")";
}

std::string SiteWindowCore::LoginText() const {
  if (!settings_.one_login) return "each device's own password source (from the site file)";
  return "one login for every device: " + settings_.site_user +
         (HasSitePassword() ? "" : " (its password is asked for at the next check or update)");
}

std::string SiteWindowCore::OptionsText() const { return describe(impl_->options); }

std::string SiteWindowCore::StatusText() const {
  // The order sets the priority: live progress, then the tally of a finished run, then the note of
  // a check or scan, and the plain device count when there is nothing else to tell.
  if (Busy()) return impl_->link.Progress();
  if (impl_->work == Impl::Work::Run && impl_->link.HasReport()) return impl_->link.Tally();
  if (!impl_->summary.empty()) return impl_->summary;
  return std::to_string(rows_.size()) + (rows_.size() == 1 ? " device" : " devices");
}

// ---- the site file ----

void SiteWindowCore::Start(const CommandLine& line) {
  // Set before anything else, because Open and Update below choose between messages and notes by
  // it.
  unattended_ = line.exit_when_done;
  impl_->options = line.apply(settings_.options);
  if (line.firmware) impl_->firmware = *line.firmware;
  impl_->report = line.report;
  view_.StateChanged();
  // With a person present a failed Open has already shown its message and the window stays;
  // unattended, the program has to be told to leave.
  if (!line.site_file.empty() && !Open(line.site_file)) {
    if (unattended_) view_.Exit(kExitUsage);
    return;
  }
  if (!line.update_all) return;
  // Update returns silently on an empty list, so without this exit an unattended program would
  // wait for a run that never starts.
  if (unattended_ && rows_.empty()) {
    view_.Note(line.site_file + ": the site holds no device");
    view_.Exit(kExitUsage);
    return;
  }
  UpdateAll();
}

bool SiteWindowCore::Open(const std::string& path) {
  if (Busy()) return false;
  if (modified_ && !unattended_ &&
      !view_.Ask("The site has changes that are not saved. Open " + file_name(path) + " and let them go?"))
    return false;
  // Loaded into a local first: when Load fails, the table, the file name and the modified mark are
  // untouched.
  LoadedSite site;
  if (const auto why = SiteLink::Load(path, site)) {
    if (unattended_) view_.Note(*why);
    else view_.ShowMessage(MessageKind::Error, *why);
    return false;
  }
  rows_ = std::move(site.rows);
  impl_->unreadable = std::move(site.unreadable);
  impl_->extra_columns = std::move(site.extra_columns);
  impl_->summary.clear();
  site_file_ = path;
  modified_ = false;
  // An unattended run leaves the remembered settings as the person last had them.
  if (!unattended_) {
    settings_.site_file = path;
    view_.SaveSettings(settings_);
  }
  // Sent once rows, file name and modified mark all belong to the new site, since the view reads
  // them back through this object.
  view_.RowsReset();
  view_.StateChanged();
  if (impl_->unreadable.empty()) return true;

  // The readable rows are already in the table here; what follows only decides how the bad lines
  // are told and what is returned.
  std::string text = file_name(path) + ": " + std::to_string(impl_->unreadable.size()) +
                     (impl_->unreadable.size() == 1 ? " line" : " lines") + " could not be read:\n";
  for (const LoadedSite::Unreadable& u : impl_->unreadable)
    text += "line " + std::to_string(u.line) + ": " + u.why + "\n";
  if (unattended_) {
    // `fwupdate batch` runs nothing from a list it cannot read whole; nor does an unattended run.
    view_.Note(text + "nothing was started");
    return false;
  }
  text += "The other " + std::to_string(rows_.size()) + (rows_.size() == 1 ? " row is" : " rows are") +
          " open. When the site is saved, the lines that could not be read are kept in it as comments (\"#\"), so "
          "that nothing is lost.";
  view_.ShowMessage(MessageKind::Warning, text);
  return true;
}

bool SiteWindowCore::Save() { return !site_file_.empty() && SaveAs(site_file_); }

bool SiteWindowCore::SaveAs(const std::string& path) {
  if (Busy()) return false;
  // The unreadable lines and further columns go along with the rows. On failure the modified mark
  // stays, so closing the window still asks about the changes.
  if (const auto why = SiteLink::Save(path, rows_, impl_->extra_columns, impl_->unreadable)) {
    view_.ShowMessage(MessageKind::Error, "The site could not be saved: " + *why);
    return false;
  }
  site_file_ = path;
  modified_ = false;
  settings_.site_file = path;
  view_.SaveSettings(settings_);
  view_.StateChanged();
  return true;
}

// ---- rows ----

std::optional<std::string> SiteWindowCore::UserProblem(const std::string& user) { return SiteLink::UserProblem(user); }

std::optional<std::string> SiteWindowCore::PasswordSourceProblem(const std::string& source) {
  return SiteLink::PasswordSourceProblem(source);
}

std::optional<std::string> SiteWindowCore::RangeProblem(const std::string& range) {
  return SiteLink::RangeProblem(range);
}

std::optional<std::string> SiteWindowCore::AddressesProblem(const std::string& addresses) {
  const std::vector<PastedAddress> pasted = split_address_column(addresses);
  if (pasted.empty()) return std::string("type an address (one a line)");
  std::string problems;
  // Collects the problems of the whole text instead of stopping at the first, so that the person
  // can correct them in one go.
  for (const PastedAddress& a : pasted)
    if (!a.problem.empty()) problems += "line " + std::to_string(a.line) + ": " + a.url + ": " + a.problem + "\n";
  if (problems.empty()) return std::nullopt;
  // Each problem ends in a line break and the text is not empty here, so this takes off just the
  // last break.
  problems.pop_back();
  return problems;
}

std::optional<std::string> SiteWindowCore::AddDevices(const std::string& addresses, const std::string& user,
                                                      const std::string& password_source) {
  if (Busy()) return std::string("devices cannot be added while work runs");
  // All checks come before the first push_back; a single bad line among many therefore adds no
  // device.
  if (auto why = AddressesProblem(addresses)) return why;
  if (auto why = UserProblem(user)) return why;
  if (auto why = PasswordSourceProblem(password_source)) return why;
  const int first = RowCount();
  std::vector<std::string> already;
  for (const PastedAddress& a : split_address_column(addresses)) {
    // The search covers rows added earlier in this loop too. An address given twice is added once,
    // and its second appearance is listed as already there. The comparison is by exact text.
    const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const SiteRow& r) { return r.url == a.url; });
    if (known) {
      already.push_back(a.url);
      continue;
    }
    SiteRow row;
    row.url = a.url;
    row.user = user;
    row.password_source = password_source;
    rows_.push_back(std::move(row));
  }
  // With 3 rows and 4 addresses, one of them known, first is 3 and the count becomes 6, so the
  // view hears RowsInserted(3, 3). When every address was known, the site stays unmodified.
  if (RowCount() > first) {
    modified_ = true;
    view_.RowsInserted(first, RowCount() - first);
    view_.StateChanged();
  }
  if (!already.empty()) {
    std::string text = "Already in the site, not added again:";
    for (const std::string& url : already) text += "\n" + url;
    view_.ShowMessage(MessageKind::Information, text);
  }
  // Addresses skipped as known are reported by message but are no refusal, so the dialog still
  // gets success.
  return std::nullopt;
}

std::optional<std::string> SiteWindowCore::EditDevice(int index, const std::string& url, const std::string& user,
                                                      const std::string& password_source) {
  if (Busy()) return std::string("devices cannot be changed while work runs");
  if (index < 0 || index >= RowCount()) return std::string("no such device");
  if (auto why = device_url_problem(url)) return url + ": " + *why;
  if (auto why = UserProblem(user)) return why;
  if (auto why = PasswordSourceProblem(password_source)) return why;
  // The edited row is passed over, else changing only its login would be refused as a duplicate of
  // itself.
  for (int i = 0; i < RowCount(); ++i)
    if (i != index && rows_[static_cast<std::size_t>(i)].url == url)
      return url + " is in the site already (row " + std::to_string(i + 1) + ")";
  SiteRow& row = rows_[static_cast<std::size_t>(index)];
  // Pressing OK without a change must not mark the site as modified.
  if (row.url == url && row.user == user && row.password_source == password_source) return std::nullopt;
  // Another device or another login: what was typed or learnt for the old one does not hold.
  if (row.user != user || row.password_source != password_source || row.url != url) row.typed_password.wipe();
  // A new address means another device, so state, results and log of the old one are dropped by
  // starting from an empty row; only the line number is carried over. A change of login alone
  // keeps them.
  if (row.url != url) {
    SiteRow fresh;
    fresh.line = row.line;
    row = std::move(fresh);
  }
  row.url = url;
  row.user = user;
  row.password_source = password_source;
  modified_ = true;
  view_.RowsChanged(index, index);
  view_.StateChanged();
  return std::nullopt;
}

void SiteWindowCore::RemoveDevices(std::vector<int> rows) {
  if (Busy() || rows.empty()) return;
  // Sorting brings equal numbers together so that unique can drop them. For {4, 1, 4} the list
  // becomes {1, 4}, and row 4 goes before row 1. Left in, the second 4 would take out the row that
  // had just moved into that place.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the last, so that the numbers of the rows still to go stay right.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || *it >= RowCount()) continue;
    rows_.erase(rows_.begin() + *it);
    // Told after each erase, so the number is right for the table as the view knows it at that
    // moment.
    view_.RowsRemoved(*it, 1);
  }
  modified_ = true;
  view_.StateChanged();
}

// ---- login, firmware, options ----

std::optional<std::string> SiteWindowCore::SetLogin(bool one_login, const std::string& user, Secret password) {
  if (Busy()) return std::string("the login cannot be changed while work runs");
  if (one_login) {
    if (auto why = UserProblem(user)) return why;
    // An empty field is accepted when a password was typed earlier this session; that one then
    // stays in force.
    if (password.empty() && !HasSitePassword()) return std::string("type the password of the login");
    settings_.site_user = user;
    if (!password.empty()) impl_->site_password = std::move(password);
  } else {
    // Going back to the devices' own sources forgets the password, so turning the one login on
    // again needs it typed anew.
    impl_->site_password.wipe();
  }
  settings_.one_login = one_login;
  if (!unattended_) view_.SaveSettings(settings_);
  view_.StateChanged();
  return std::nullopt;
}

std::optional<std::string> SiteWindowCore::SetFirmware(const std::string& path) {
  if (Busy()) return std::string("the firmware cannot be changed while work runs");
  // Update makes this same check again, because the file can change between the choice and the
  // run.
  if (auto why = firmware_problem(path)) return "The firmware file cannot be used: " + *why;
  impl_->firmware = path;
  settings_.firmware = path;
  if (!unattended_) view_.SaveSettings(settings_);
  view_.StateChanged();
  return std::nullopt;
}

std::optional<std::string> SiteWindowCore::SetOptions(const RunOptions& options) {
  if (Busy()) return std::string("the options cannot be changed while work runs");
  if (auto why = options_problem(options)) return why;
  // Both copies are set: the choice replaces what the command line had put in force and is
  // remembered as well.
  impl_->options = options;
  settings_.options = options;
  if (!unattended_) view_.SaveSettings(settings_);
  view_.StateChanged();
  return std::nullopt;
}

void SiteWindowCore::SetFolder(const std::string& folder) {
  // No busy check is needed, as running work does not use the folder; an unchanged one saves a
  // settings write.
  if (settings_.folder == folder) return;
  settings_.folder = folder;
  if (!unattended_) view_.SaveSettings(settings_);
}

// ---- work ----

// The login of each of `rows`. Asks for the passwords the window has to ask for (unless nobody
// is there); nothing when the person cancels one.
std::optional<std::vector<DeviceLogin>> SiteWindowCore::LoginsFor(const std::vector<int>& rows) {
  // Entry i belongs to rows[i]. The link receives both lists, so their order must stay the same.
  std::vector<DeviceLogin> logins(rows.size());
  // An unattended run takes the passwords from the sources the site file names.
  if (settings_.one_login && !unattended_) {
    if (!HasSitePassword()) {
      std::optional<PasswordAnswer> answer = view_.AskPassword("the login " + settings_.site_user);
      // Check and Update return on this before Prepare, so a cancelled question leaves the rows'
      // results and logs alone.
      if (!answer) return std::nullopt;
      impl_->site_password = std::move(answer->password);
    }
    for (DeviceLogin& login : logins) {
      login.user = settings_.site_user;
      login.password = impl_->site_password;
    }
    return logins;
  }
  // Lives for this one action, but each row filled from it keeps its copy in typed_password and is
  // not asked about next time.
  Secret for_all;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SiteRow& row = rows_[static_cast<std::size_t>(rows[i])];
    DeviceLogin& login = logins[i];
    login.user = row.user;
    if (row.password_source != "prompt") {
      std::string why;
      // A source that cannot be read marks only this device as not started; the others go on.
      if (!SiteLink::ReadPassword(row, login.password, why)) login.not_started = why;
      continue;
    }
    // A row's own password wins. If A, B and C all prompt, B was typed earlier and A is answered
    // for all, then B keeps its own and C takes A's without a question.
    if (row.typed_password.empty() && !for_all.empty()) row.typed_password = for_all;
    if (row.typed_password.empty()) {
      if (unattended_) {
        login.not_started = "its password is asked for in the window (prompt), and an unattended run asks nothing";
        continue;
      }
      std::optional<PasswordAnswer> answer = view_.AskPassword(row.user + " at " + row.url);
      if (!answer) return std::nullopt;
      // Copied before the next line moves the password out of the answer; the other way round,
      // nothing dependable would be left to copy.
      if (answer->for_all) for_all = answer->password;
      row.typed_password = std::move(answer->password);
    }
    login.password = row.typed_password;
  }
  return logins;
}

void SiteWindowCore::Prepare(const std::vector<int>& rows, Activity activity) {
  const auto now = Clock::now();
  // Starts as an empty range: with no rows, last stays -1 and the view is not told. For {5, 2, 9}
  // it hears RowsChanged(2, 9), which also covers the untouched rows between.
  int first = RowCount(), last = -1;
  for (int index : rows) {
    SiteRow& row = rows_[static_cast<std::size_t>(index)];
    row.activity = activity;
    row.since = now;
    row.percent = -1;
    row.detail.clear();
    row.log.clear();
    // Only a run clears the earlier result; a check leaves it standing.
    if (activity == Activity::Waiting) {
      row.result.clear();
      row.tone = Tone::Plain;
    }
    first = std::min(first, index);
    last = std::max(last, index);
  }
  if (last >= 0) view_.RowsChanged(first, last);
}

void SiteWindowCore::Check(std::vector<int> rows) {
  if (Busy() || rows.empty()) return;
  std::optional<std::vector<DeviceLogin>> logins = LoginsFor(rows);
  if (!logins) return;
  // Uses rows before StartCheck moves the list away, so these steps cannot be swapped.
  Prepare(rows, Activity::Checking);
  impl_->work = Impl::Work::Check;
  impl_->summary.clear();
  impl_->link.StartCheck(rows_, std::move(rows), std::move(*logins), impl_->options);
  view_.StateChanged();
}

void SiteWindowCore::Update(std::vector<int> rows) {
  if (Busy() || rows.empty()) return;
  // The one way to turn a run down: a message for a person, or a note and an exit for an
  // unattended program, which would otherwise stay open.
  const auto refuse = [&](const std::string& why) {
    if (unattended_) {
      view_.Note(why);
      view_.Exit(kExitUsage);
    } else {
      view_.ShowMessage(MessageKind::Error, why);
    }
  };
  if (impl_->firmware.empty()) {
    refuse("Choose the firmware file first (Update, Firmware). Nothing was started.");
    return;
  }
  // Tested before LoginsFor, so that nobody types passwords for a run that cannot start.
  if (const auto why = firmware_problem(impl_->firmware)) {
    refuse("The firmware file cannot be used: " + *why + ". Nothing was started.");
    return;
  }
  std::optional<std::vector<DeviceLogin>> logins = LoginsFor(rows);
  if (!logins) return;
  Prepare(rows, Activity::Waiting);
  impl_->work = Impl::Work::Run;
  impl_->summary.clear();
  impl_->link.StartRun(rows_, std::move(rows), std::move(*logins), impl_->firmware, impl_->options);
  view_.StateChanged();
}

void SiteWindowCore::UpdateAll() {
  std::vector<int> rows(rows_.size());
  // Table order, 0 up to the last row. An empty table gives an empty list, which Update ignores.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  Update(std::move(rows));
}

void SiteWindowCore::FindDevices(const std::string& range, int port, const std::string& user, Secret password,
                                 int parallel, int connect_timeout_ms) {
  if (Busy()) return;
  if (const auto why = RangeProblem(range)) {
    view_.ShowMessage(MessageKind::Warning, *why);
    return;
  }
  // The one login's password stands in only while that mode is on; otherwise an empty password
  // goes to the scan as it is.
  if (password.empty() && settings_.one_login) password = impl_->site_password;
  impl_->work = Impl::Work::Scan;
  impl_->summary.clear();
  // No row is prepared, since a scan belongs to none; what it finds enters the table through
  // AddFound when the work has ended.
  impl_->link.StartScan(range, port, user, std::move(password), parallel, connect_timeout_ms);
  view_.StateChanged();
}

void SiteWindowCore::Stop() {
  if (!Busy()) return;
  // The link still reports the end later, and that passes through DeliverEvents and WorkEnded like
  // any other.
  impl_->link.Stop();
  view_.StateChanged();
}

void SiteWindowCore::DeliverEvents() {
  SiteLink::Applied applied = impl_->link.Apply(rows_);
  // The changed rows are told before WorkEnded, which may add rows, close the window or exit.
  if (applied.first >= 0) view_.RowsChanged(applied.first, std::min(applied.last, RowCount() - 1));
  if (applied.ended) WorkEnded(applied.found, applied.note);
  // Runs even after WorkEnded has called CloseWindow or Exit, so the view must not destroy this
  // object, or itself, inside those calls.
  view_.StateChanged();
}

void SiteWindowCore::WorkEnded(std::vector<SiteRow>& found, const std::string& note) {
  const Impl::Work work = impl_->work;
  if (work == Impl::Work::Scan) AddFound(found);
  // A run leaves the summary alone because StatusText takes its tally from the link.
  if (work != Impl::Work::Run) impl_->summary = note;
  // A requested close comes ahead of the unattended report and exit status below.
  if (impl_->closing) {
    view_.CloseWindow();
    return;
  }
  if (work != Impl::Work::Run || !unattended_) return;
  int code = impl_->link.ExitCode();
  if (!impl_->report.empty()) {
    // False asks for the JSON form; SaveReport passes true for CSV.
    if (const auto why = impl_->link.SaveReport(impl_->report, false)) {
      view_.Note("the report " + impl_->report + " cannot be written: " + *why);
      // The larger code wins, so a report that cannot be written may raise the exit status but
      // never lower it.
      code = std::max(code, kExitDeviceFailed);
    }
  }
  view_.Note(impl_->link.Tally());
  view_.Exit(code);
}

void SiteWindowCore::AddFound(std::vector<SiteRow>& found) {
  // Marks where new rows begin. With 10 rows and a scan finding two new devices and the one in row
  // 4, the view hears RowsChanged(4, 4) and then RowsInserted(10, 2).
  const int first = RowCount();
  int first_known = RowCount(), last_known = -1;
  for (SiteRow& device : found) {
    const auto known = std::find_if(rows_.begin(), rows_.end(), [&](const SiteRow& r) { return r.url == device.url; });
    if (known == rows_.end()) {
      rows_.push_back(std::move(device));
      continue;
    }
    // Already in the site: what it answered now is news, its login stays as it was.
    known->state = device.state;
    known->device_type = device.device_type;
    known->firmware = device.firmware;
    known->version = device.version;
    known->mac = device.mac;
    const int index = static_cast<int>(known - rows_.begin());
    first_known = std::min(first_known, index);
    last_known = std::max(last_known, index);
  }
  if (last_known >= 0) view_.RowsChanged(first_known, last_known);
  // Only added devices make the site modified; fresh answers from known ones do not.
  if (RowCount() > first) {
    modified_ = true;
    view_.RowsInserted(first, RowCount() - first);
  }
}

bool SiteWindowCore::SaveReport(const std::string& path, ReportFormat format) {
  if (const auto why = impl_->link.SaveReport(path, format == ReportFormat::Csv)) {
    view_.ShowMessage(MessageKind::Error, "The report could not be saved: " + *why);
    return false;
  }
  return true;
}

bool SiteWindowCore::CanClose() {
  // A close is already under way; pressing the box again must not ask or stop twice.
  if (impl_->closing) return false;
  if (!Busy()) {
    // Evaluated left to right, so the question appears only for unsaved changes with a person
    // present.
    return !modified_ || unattended_ ||
           view_.Ask("The site has changes that are not saved. Close the window and let them go?");
  }
  if (!unattended_ && !view_.Ask("Work is still running. Stop it, and close the window once the running jobs have "
                                 "ended?"))
    return false;
  // WorkEnded reads this flag to call CloseWindow when the last job has ended. Until then the
  // answer is false and the window stays.
  impl_->closing = true;
  impl_->link.Stop();
  view_.StateChanged();
  return false;
}

}  // namespace siteupdater
