// The site updater's main window (Qt): the site table with a progress bar per row, the firmware,
// login and options lines above it, the selected device's log below it and the tally in the
// status bar. Every action is a menu entry with a shortcut; what it does is the window core's.
// The site core's events reach this window's thread as queued calls (Wake), so its threads
// never wait for the window.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "siteupdater/window_core.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

namespace siteupdater {

class Prompts;
class ProgressDelegate;
class SiteTableModel;

class SiteWindow : public QMainWindow, private SiteWindowView {
  Q_OBJECT

 public:
  // `settings_file`: where the settings are read and kept. `prompts`: the modal exchanges
  // (null: real message boxes, dialogs and file choosers).
  explicit SiteWindow(QString settings_file, std::shared_ptr<Prompts> prompts = nullptr, QWidget* parent = nullptr);
  ~SiteWindow() override;

  // Opens the command line's site file and, with --update-all, starts the run.
  void Start(const CommandLine& line);

  const SiteWindowCore& Core() const { return *core_; }
  SiteWindowCore& Core() { return *core_; }
  QTableView* Table() const { return table_; }
  QPlainTextEdit* LogView() const { return log_; }
  QAction* Action(const char* name) const;
  // The rows of the site (the core's numbering) that are selected now.
  std::vector<int> SelectedRows() const;
  // Selects these rows of the site (the core's numbering).
  void SelectRows(const std::vector<int>& rows);
  // The exit status an unattended run ended with, once it has.
  std::optional<int> ExitCode() const { return exit_code_; }
  // The settings file's default place: the user's configuration folder.
  static QString DefaultSettingsFile();

 signals:
  // An unattended run has ended: the program leaves with this status.
  void ExitRequested(int code);

 public slots:
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  void OnSaveReport();
  void OnAdd();
  void OnEdit();
  void OnRemove();
  void OnPaste();
  void OnFind();
  void OnLogin();
  void OnFirmware();
  void OnOptions();
  void OnCheck();
  void OnUpdateSelected();
  void OnUpdateAll();
  void OnStop();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void DeliverEvents();
  void Animate();

 private:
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

  void BuildActions();
  void BuildLayout();
  void ShowLogOfCurrent();
  void AddDevicesWith(const QString& addresses);
  QString StartFolder() const;
  void RememberFolderOf(const QString& file);

  QString settings_file_;
  std::shared_ptr<Prompts> prompts_;
  std::unique_ptr<SiteWindowCore> core_;
  SiteTableModel* model_ = nullptr;
  QSortFilterProxyModel* sorted_ = nullptr;
  ProgressDelegate* progress_ = nullptr;
  QTableView* table_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QLabel* firmware_ = nullptr;
  QLabel* login_ = nullptr;
  QLabel* options_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* animation_ = nullptr;
  bool close_allowed_ = false;
  std::optional<int> exit_code_;
};

}  // namespace siteupdater
