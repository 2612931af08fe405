/*
 * Joins the Qt widgets to SiteWindowCore, which holds the rows, settings and jobs. Actions gather
 * input through Prompts and the dialogs and pass it to the core; the core answers through the view
 * calls near the end, which refresh the model, the log, the texts and the enabled actions. News
 * from other threads takes one route: Wake() queues DeliverEvents() on the window's thread, and
 * the core reports from there. Row numbers exchanged with the core are its own, so rows taken from
 * the sorted table are mapped first.
 */
#include "siteupdater/qt/site_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdio>

#include "siteupdater/qt/dialogs.h"
#include "siteupdater/qt/program_icon.h"
#include "siteupdater/qt/progress_delegate.h"
#include "siteupdater/qt/prompts.h"
#include "siteupdater/qt/site_table_model.h"

namespace siteupdater {
namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string Std(const QString& text) { return text.toStdString(); }

// Redraws of the rows whose progress moves by itself.
constexpr int kAnimationMs = 100;

constexpr const char* kSiteFilter = "Site files (*.csv);;All files (*)";

// A file that cannot be opened, as before the first save, gives default settings without a
// message.
WindowSettings LoadSettingsFile(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray content = in.readAll();
  return parse_settings(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
}

}  // namespace

// The generic location does not include the application's name, so the program's own folder is
// added here.
QString SiteWindow::DefaultSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/siteupdater/siteupdater.ini");
}

// The core is built from settings_file_, so that member has to be declared before core_. No widget
// exists yet at that point: the core may keep the reference to this view but must not call it from
// its constructor. Without a Prompts from the caller, the real dialogs are used.
SiteWindow::SiteWindow(QString settings_file, std::shared_ptr<Prompts> prompts, QWidget* parent)
    : QMainWindow(parent),
      settings_file_(std::move(settings_file)),
      prompts_(prompts ? std::move(prompts) : std::make_shared<Prompts>()),
      core_(std::make_unique<SiteWindowCore>(static_cast<SiteWindowView&>(*this), LoadSettingsFile(settings_file_))) {
  setWindowIcon(MakeSiteUpdaterIcon());
  BuildLayout();
  BuildActions();
  animation_ = new QTimer(this);
  animation_->setInterval(kAnimationMs);
  connect(animation_, &QTimer::timeout, this, &SiteWindow::Animate);
  resize(1100, 640);
  // Has to come last: it fills the labels, looks up the actions by name and may start the timer,
  // all of which are made above.
  StateChanged();
}

SiteWindow::~SiteWindow() {
  // The core stops and waits for its jobs before the table it reports to goes.
  core_.reset();
}

void SiteWindow::BuildLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  auto* info = new QFormLayout;
  // Adds one line of the form: a title, a text that can be selected, and a button. The label comes
  // in as a reference to the pointer, so the call fills the member that StateChanged() writes to
  // later.
  const auto info_line = [&](const QString& title, QLabel*& label, const QString& button, auto slot) {
    label = new QLabel(central);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* change = new QPushButton(button, central);
    connect(change, &QPushButton::clicked, this, slot);
    auto* row = new QHBoxLayout;
    row->addWidget(label, 1);
    row->addWidget(change);
    info->addRow(title, row);
  };
  info_line(QStringLiteral("Firmware:"), firmware_, QStringLiteral("C&hoose..."), &SiteWindow::OnFirmware);
  info_line(QStringLiteral("Login:"), login_, QStringLiteral("Chan&ge..."), &SiteWindow::OnLogin);
  info_line(QStringLiteral("Options:"), options_, QStringLiteral("Se&t..."), &SiteWindow::OnOptions);
  layout->addLayout(info);

  model_ = new SiteTableModel(*core_, this);
  sorted_ = new QSortFilterProxyModel(this);
  // From here on the table's row numbers are the proxy's, not the core's. With 5 devices sorted by
  // number in descending order, the table's row 0 is the core's row 4; mapToSource and
  // mapFromSource convert between them.
  sorted_->setSourceModel(model_);
  sorted_->setSortRole(SiteTableModel::kSortRole);
  table_ = new QTableView(central);
  table_->setObjectName(QStringLiteral("siteTable"));
  table_->setModel(sorted_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSortingEnabled(true);
  // Enabling sorting sorts by whatever the header's indicator says, so the starting order is set
  // explicitly after it.
  table_->sortByColumn(static_cast<int>(Column::Number), Qt::AscendingOrder);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  progress_ = new ProgressDelegate(table_);
  table_->setItemDelegateForColumn(static_cast<int>(Column::Progress), progress_);
  // One width for each Column value, in the enum's order. The last column stretches to the table's
  // edge, so its 200 is only a starting value.
  const int widths[kColumnCount] = {40, 220, 90, 40, 130, 60, 130, 220, 200};
  for (int c = 0; c < kColumnCount; ++c) table_->setColumnWidth(c, widths[c]);
  // Activation, such as a double click or Enter, calls OnEdit() directly and so does not depend on
  // the edit action being enabled; OnEdit() checks for itself.
  connect(table_, &QTableView::activated, this, [this] { OnEdit(); });
  // The selection decides which actions are possible, so the action states are worked out again
  // along with the log.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    ShowLogOfCurrent();
    StateChanged();
  });
  // The current row can move while the selection stays, for example with Ctrl and an arrow key.
  // The log follows the current row, so this signal is needed as well.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowLogOfCurrent(); });

  log_ = new QPlainTextEdit(central);
  log_->setObjectName(QStringLiteral("deviceLog"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setPlaceholderText(QStringLiteral("The selected device's log"));
  auto* split = new QSplitter(Qt::Vertical, central);
  split->addWidget(table_);
  split->addWidget(log_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  setCentralWidget(central);

  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  // A permanent widget is not covered by temporary messages, so the core's status text stays
  // visible beside what Note() shows.
  statusBar()->addPermanentWidget(status_, 1);
}

void SiteWindow::BuildActions() {
  QToolBar* tools = addToolBar(QStringLiteral("Actions"));
  tools->setObjectName(QStringLiteral("actions"));
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Creates an action, ties it to its slot and puts it in a menu and, if asked, on the toolbar.
  // The name is the key by which Action() finds it and StateChanged() enables it, so a name
  // changed here must be changed there too.
  const auto add = [&](QMenu* menu, const char* name, const QString& text, const QKeySequence& key, auto slot,
                       bool on_toolbar) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    menu->addAction(action);
    // The window holds the action too, so its shortcut does not depend on the menu alone.
    addAction(action);
    if (on_toolbar) tools->addAction(action);
    return action;
  };
  QMenu* site = menuBar()->addMenu(QStringLiteral("&Site"));
  add(site, "open", QStringLiteral("&Open..."), QKeySequence::Open, &SiteWindow::OnOpen, true);
  add(site, "save", QStringLiteral("&Save"), QKeySequence::Save, &SiteWindow::OnSave, true);
  add(site, "saveAs", QStringLiteral("Save &as..."), QKeySequence(QStringLiteral("Ctrl+Shift+S")),
      &SiteWindow::OnSaveAs, false);
  site->addSeparator();
  add(site, "saveReport", QStringLiteral("Save &report..."), QKeySequence(QStringLiteral("Ctrl+R")),
      &SiteWindow::OnSaveReport, true);
  site->addSeparator();
  // Quitting goes through close() and so through closeEvent(), which can hold the window open
  // while jobs are ending.
  add(site, "quit", QStringLiteral("&Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), &SiteWindow::close, false);
  tools->addSeparator();

  QMenu* devices = menuBar()->addMenu(QStringLiteral("&Devices"));
  add(devices, "add", QStringLiteral("&Add..."), QKeySequence(QStringLiteral("Ins")), &SiteWindow::OnAdd, true);
  add(devices, "edit", QStringLiteral("&Edit..."), QKeySequence(QStringLiteral("F2")), &SiteWindow::OnEdit, false);
  add(devices, "remove", QStringLiteral("&Remove"), QKeySequence(QStringLiteral("Del")), &SiteWindow::OnRemove, false);
  add(devices, "paste", QStringLiteral("&Paste addresses..."), QKeySequence(QStringLiteral("Ctrl+Shift+V")),
      &SiteWindow::OnPaste, false);
  devices->addSeparator();
  add(devices, "find", QStringLiteral("&Find devices..."), QKeySequence(QStringLiteral("Ctrl+F")), &SiteWindow::OnFind,
      true);
  devices->addSeparator();
  add(
      devices, "selectAll", QStringLiteral("Select a&ll"), QKeySequence(QStringLiteral("Ctrl+A")),
      [this] { table_->selectAll(); }, false);
  tools->addSeparator();

  QMenu* update = menuBar()->addMenu(QStringLiteral("&Update"));
  add(update, "login", QStringLiteral("&Login..."), QKeySequence(QStringLiteral("Ctrl+L")), &SiteWindow::OnLogin,
      false);
  add(update, "firmware", QStringLiteral("&Firmware..."), QKeySequence(QStringLiteral("Ctrl+I")),
      &SiteWindow::OnFirmware, true);
  add(update, "options", QStringLiteral("&Options..."), QKeySequence(QStringLiteral("Ctrl+P")), &SiteWindow::OnOptions,
      false);
  update->addSeparator();
  add(update, "check", QStringLiteral("&Check"), QKeySequence(QStringLiteral("F5")), &SiteWindow::OnCheck, true);
  add(update, "updateSelected", QStringLiteral("Update &selected"), QKeySequence(QStringLiteral("Ctrl+U")),
      &SiteWindow::OnUpdateSelected, true);
  add(update, "updateAll", QStringLiteral("Update &all"), QKeySequence(QStringLiteral("Ctrl+Shift+U")),
      &SiteWindow::OnUpdateAll, true);
  add(update, "stop", QStringLiteral("S&top"), QKeySequence(QStringLiteral("Ctrl+T")), &SiteWindow::OnStop, true);

  // Sorting by keyboard: the same as a click on the column's title, twice for descending.
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QMenu* sort = view->addMenu(QStringLiteral("&Sort by"));
  for (int c = 0; c < kColumnCount; ++c) {
    const QString title = QString::fromUtf8(column_title(static_cast<Column>(c)));
    // The first nine columns get a digit as their menu key: column 0 is "&1", column 8 is "&9". A
    // tenth would show its title alone.
    QAction* by = sort->addAction(c < 9 ? QStringLiteral("&%1 %2").arg(c + 1).arg(title) : title);
    by->setObjectName(QStringLiteral("sort%1").arg(c));
    connect(by, &QAction::triggered, this, [this, c] {
      const QHeaderView* header = table_->horizontalHeader();
      // Choosing the column that is already sorted ascending turns it to descending; choosing it
      // once more gives ascending again. A different column starts ascending.
      const bool again = header->sortIndicatorSection() == c && header->sortIndicatorOrder() == Qt::AscendingOrder;
      table_->sortByColumn(c, again ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
  }
  QAction* focus_table = view->addAction(QStringLiteral("&Table"));
  focus_table->setObjectName(QStringLiteral("focusTable"));
  focus_table->setShortcut(QKeySequence(QStringLiteral("Alt+1")));
  connect(focus_table, &QAction::triggered, this, [this] { table_->setFocus(); });
  addAction(focus_table);
  QAction* focus_log = view->addAction(QStringLiteral("&Log"));
  focus_log->setObjectName(QStringLiteral("focusLog"));
  focus_log->setShortcut(QKeySequence(QStringLiteral("Alt+2")));
  connect(focus_log, &QAction::triggered, this, [this] { log_->setFocus(); });
  addAction(focus_log);
}

// Gives null for a name that no action has, so callers must check the result.
QAction* SiteWindow::Action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void SiteWindow::Start(const CommandLine& line) { core_->Start(line); }

// The selected devices as core row numbers in ascending order, whatever the sorting on screen. If
// the table's selected rows map to 4, 0 and 2, the result is 0, 2, 4.
std::vector<int> SiteWindow::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    rows.push_back(sorted_->mapToSource(index).row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The reverse of SelectedRows(): takes core rows and selects them in the sorted table. One cell
// for each row is enough, as the Rows flag widens it to the whole row. An empty list clears the
// selection.
void SiteWindow::SelectRows(const std::vector<int>& rows) {
  QItemSelection selection;
  for (int row : rows) {
    const QModelIndex index = sorted_->mapFromSource(model_->index(row, 0));
    selection.select(index, index);
  }
  table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // NoUpdate moves the current row, and with it the log, without reducing the selection to that
  // one row.
  if (!rows.empty())
    table_->selectionModel()->setCurrentIndex(sorted_->mapFromSource(model_->index(rows.front(), 0)),
                                              QItemSelectionModel::NoUpdate);
}

void SiteWindow::ShowLogOfCurrent() {
  const QModelIndex current = table_->selectionModel()->currentIndex();
  // With no current row this is -1 and the log ends up empty. The check against RowCount() below
  // covers a row the core no longer has.
  const int row = current.isValid() ? sorted_->mapToSource(current).row() : -1;
  QString text;
  if (row >= 0 && row < core_->RowCount())
    for (const std::string& line : core_->LogOf(row)) text += Utf8(line) + QLatin1Char('\n');
  // Setting the text resets the cursor and the scroll position, so it happens only when the log
  // really differs; then the view jumps to the newest line. Otherwise a person reading further up
  // would be moved by each unrelated refresh.
  if (text != log_->toPlainText()) {
    log_->setPlainText(text);
    log_->moveCursor(QTextCursor::End);
  }
}

QString SiteWindow::StartFolder() const { return Utf8(core_->Settings().folder); }

// Stores the absolute folder of the chosen file in the core's settings, where StartFolder() finds
// it for the next file dialog.
void SiteWindow::RememberFolderOf(const QString& file) { core_->SetFolder(Std(QFileInfo(file).absolutePath())); }

// ---- actions ----

void SiteWindow::OnOpen() {
  const QString file =
      prompts_->OpenFileName(this, QStringLiteral("Open a site file"), StartFolder(), QString::fromLatin1(kSiteFilter));
  if (file.isEmpty()) return;
  RememberFolderOf(file);
  core_->Open(Std(file));
}

void SiteWindow::OnSave() {
  // When the core's Save() returns false, the person is asked for a file name instead.
  if (!core_->Save()) OnSaveAs();
}

void SiteWindow::OnSaveAs() {
  const QString current = Utf8(core_->SiteFile());
  // Starts at the present site file if there is one, otherwise in the last folder used.
  const QString file =
      prompts_->SaveFileName(this, QStringLiteral("Save the site file"), current.isEmpty() ? StartFolder() : current,
                             QString::fromLatin1(kSiteFilter));
  if (file.isEmpty()) return;
  RememberFolderOf(file);
  core_->SaveAs(Std(file));
}

void SiteWindow::OnSaveReport() {
  const QString file = prompts_->SaveFileName(this, QStringLiteral("Save the report"), StartFolder(),
                                              QStringLiteral("JSON report (*.json);;CSV table (*.csv)"));
  if (file.isEmpty()) return;
  RememberFolderOf(file);
  // The name's ending decides the format, not the filter picked in the dialog: "site.CSV" is
  // written as CSV, while "site" or "site.txt" becomes JSON.
  const bool csv = file.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  core_->SaveReport(Std(file), csv ? ReportFormat::Csv : ReportFormat::Json);
}

// Shared by adding and pasting, which differ only in the addresses filled in at the start. An
// empty table has no row to copy a login from, so the site's user and "prompt" are offered.
void SiteWindow::AddDevicesWith(const QString& addresses) {
  DeviceDialog dialog(DeviceDialog::Mode::Add, this);
  // New rows take the login of the row before them, as a person adding a column expects.
  const int last = core_->RowCount() - 1;
  const QString user = last >= 0 ? Utf8(core_->Row(last).user) : Utf8(core_->Settings().site_user);
  const QString source = last >= 0 ? Utf8(core_->Row(last).password_source) : QStringLiteral("prompt");
  dialog.SetValues(addresses, user, source);
  // The dialog lives outside the loop, so after a refusal it opens again with what was typed. The
  // loop ends when the core accepts the input or the person cancels.
  while (prompts_->Run(dialog)) {
    const auto why = core_->AddDevices(Std(dialog.Addresses()), Std(dialog.User()), Std(dialog.PasswordSource()));
    if (!why) return;
    ShowMessage(MessageKind::Warning, *why);
  }
}

void SiteWindow::OnAdd() { AddDevicesWith({}); }

void SiteWindow::OnPaste() { AddDevicesWith(QApplication::clipboard()->text()); }

void SiteWindow::OnEdit() {
  const std::vector<int> rows = SelectedRows();
  // Editing needs exactly one selected row, and the core must allow it. This also stops a double
  // click on a row at a time when the edit action is disabled.
  if (rows.size() != 1 || !core_->EnabledActions(rows).edit) return;
  const SiteRow& row = core_->Row(rows.front());
  DeviceDialog dialog(DeviceDialog::Mode::Edit, this);
  dialog.SetValues(Utf8(row.url), Utf8(row.user), Utf8(row.password_source));
  while (prompts_->Run(dialog)) {
    const auto why =
        core_->EditDevice(rows.front(), Std(dialog.Addresses()), Std(dialog.User()), Std(dialog.PasswordSource()));
    if (!why) return;
    ShowMessage(MessageKind::Warning, *why);
  }
}

// Passes the whole selection in one call, since removing one row at a time would shift the numbers
// of the rows after it.
void SiteWindow::OnRemove() {
  const std::vector<int> rows = SelectedRows();
  if (!core_->EnabledActions(rows).remove) return;
  core_->RemoveDevices(rows);
}

void SiteWindow::OnFind() {
  FindDialog::Values values;
  values.user = Utf8(core_->Settings().site_user);
  const bool site_password = core_->HasSitePassword();
  // The dialog gets the core's own range check as a function, so both judge an address range by
  // the same rule.
  FindDialog dialog(
      values, site_password, [](const QString& range) { return SiteWindowCore::RangeProblem(Std(range)); }, this);
  if (!prompts_->Run(dialog)) return;
  const FindDialog::Values v = dialog.Result();
  // The password travels apart from the other values: it is read from the field into a Secret, the
  // field is emptied, and the Secret is moved into the core. OnLogin() does the same.
  Secret password(Std(dialog.PasswordField()->text()));
  dialog.PasswordField()->clear();
  core_->FindDevices(Std(v.range), v.port, Std(v.user), std::move(password), v.parallel, v.connect_timeout_ms);
}

void SiteWindow::OnLogin() {
  const WindowSettings& s = core_->Settings();
  LoginDialog dialog(s.one_login, Utf8(s.site_user), core_->HasSitePassword(), this);
  if (!prompts_->Run(dialog)) return;
  Secret password(Std(dialog.PasswordField()->text()));
  dialog.PasswordField()->clear();
  // A refused login is reported once and the dialog stays closed, unlike adding or editing a
  // device, where it opens again.
  if (const auto why = core_->SetLogin(dialog.OneLogin(), Std(dialog.User()), std::move(password)))
    ShowMessage(MessageKind::Warning, *why);
}

void SiteWindow::OnFirmware() {
  const QString current = Utf8(core_->Settings().firmware);
  // Starts in the folder of the firmware chosen before, or in the last folder used when there is
  // none.
  const QString file = prompts_->OpenFileName(this, QStringLiteral("Choose the firmware file"),
                                              current.isEmpty() ? StartFolder() : QFileInfo(current).absolutePath(),
                                              QStringLiteral("Firmware (*.bin *.img *.kwc *.pkg);;All files (*)"));
  if (file.isEmpty()) return;
  RememberFolderOf(file);
  if (const auto why = core_->SetFirmware(Std(file))) ShowMessage(MessageKind::Error, *why);
}

void SiteWindow::OnOptions() {
  OptionsDialog dialog(core_->Settings().options, this);
  if (!prompts_->Run(dialog)) return;
  if (const auto why = core_->SetOptions(dialog.Result())) ShowMessage(MessageKind::Warning, *why);
}

void SiteWindow::OnCheck() {
  std::vector<int> rows = SelectedRows();
  // With nothing selected, the check covers each row of the table. OnUpdateSelected() has no such
  // fallback: it passes on an empty selection as it is.
  if (rows.empty())
    for (int r = 0; r < core_->RowCount(); ++r) rows.push_back(r);
  core_->Check(std::move(rows));
}

void SiteWindow::OnUpdateSelected() { core_->Update(SelectedRows()); }
void SiteWindow::OnUpdateAll() { core_->UpdateAll(); }
void SiteWindow::OnStop() { core_->Stop(); }

void SiteWindow::closeEvent(QCloseEvent* event) {
  // The flag is tested first, so a close that comes from CloseWindow() is accepted without asking
  // the core again.
  if (close_allowed_ || core_->CanClose()) {
    event->accept();
    return;
  }
  // The jobs are stopping; the window stays (and draws) until the core says they have ended.
  event->ignore();
}

// Wake() calls this by its name as a string, so renaming it means changing that string as well;
// the compiler would not notice a mismatch.
void SiteWindow::DeliverEvents() { core_->DeliverEvents(); }

void SiteWindow::Animate() {
  // Moving the tick repaints nothing by itself; the model's signal on the next line makes the
  // table draw the busy cells again. At 100 ms a tick and 3 pixels each, a block moves about 30
  // pixels a second.
  progress_->SetTick(progress_->Tick() + 1);
  model_->Tick();
  status_->setText(Utf8(core_->StatusText()));
  // The timer stops itself once nothing moves; StateChanged() is where it starts again.
  if (!core_->Animating()) animation_->stop();
}

// ---- the core's view ----

void SiteWindow::RowsReset() {
  // A model reset drops the selection and the current row without the selection signals, so the
  // log has to be refreshed by hand.
  model_->Reset();
  ShowLogOfCurrent();
}

// The current device stays current when rows are added around it, so the log needs no refresh.
void SiteWindow::RowsInserted(int first, int count) { model_->Insert(first, count); }

void SiteWindow::RowsRemoved(int first, int count) {
  // The model goes first: only after it has announced the removal do the table's indexes map to
  // the core's new row numbers.
  model_->Remove(first, count);
  ShowLogOfCurrent();
}

void SiteWindow::RowsChanged(int first, int last) {
  model_->Changed(first, last);
  const QModelIndex current = table_->selectionModel()->currentIndex();
  if (current.isValid()) {
    const int row = sorted_->mapToSource(current).row();
    // The log is read again only when the current device lies in the changed range: for rows 3 to
    // 5, a current row that maps to 4 refreshes it and one that maps to 6 does not.
    if (row >= first && row <= last) ShowLogOfCurrent();
  }
}

// Reads all texts and action states afresh from the core instead of tracking what changed, so it
// can be called at any time after construction. Both the core and a change of selection lead here.
void SiteWindow::StateChanged() {
  setWindowTitle(Utf8(core_->Title()));
  firmware_->setText(Utf8(core_->FirmwareText()));
  login_->setText(Utf8(core_->LoginText()));
  options_->setText(Utf8(core_->OptionsText()));
  status_->setText(Utf8(core_->StatusText()));
  const Actions a = core_->EnabledActions(SelectedRows());
  // Keyed by the object names given in BuildActions(). Actions not listed, such as quit, select
  // all and the sort entries, stay enabled; "save" and "saveAs" share one flag.
  const std::pair<const char*, bool> states[] = {{"open", a.open},
                                                 {"save", a.save},
                                                 {"saveAs", a.save},
                                                 {"add", a.add},
                                                 {"edit", a.edit},
                                                 {"remove", a.remove},
                                                 {"paste", a.paste},
                                                 {"find", a.find},
                                                 {"login", a.login},
                                                 {"check", a.check},
                                                 {"firmware", a.firmware},
                                                 {"options", a.options},
                                                 {"updateSelected", a.update_selected},
                                                 {"updateAll", a.update_all},
                                                 {"stop", a.stop},
                                                 {"saveReport", a.save_report}};
  for (const auto& [name, on] : states)
    if (QAction* action = Action(name)) action->setEnabled(on);
  // Starting a timer that already runs would begin its interval anew, so frequent state changes
  // could hold back the animation.
  if (core_->Animating() && !animation_->isActive()) animation_->start();
}

void SiteWindow::ShowMessage(MessageKind kind, const std::string& text) { prompts_->Message(this, kind, Utf8(text)); }

// Writes to stderr as well as the status bar, so a run started from a script leaves its notes in
// the output. Without a timeout, the status bar keeps the text until another message replaces or
// clears it.
void SiteWindow::Note(const std::string& text) {
  std::fprintf(stderr, "siteupdater: %s\n", text.c_str());
  std::fflush(stderr);
  statusBar()->showMessage(Utf8(text));
}

bool SiteWindow::Ask(const std::string& question) { return prompts_->Ask(this, Utf8(question)); }

std::optional<PasswordAnswer> SiteWindow::AskPassword(const std::string& what) {
  return prompts_->Password(this, Utf8(what));
}

void SiteWindow::Wake() {
  // Any thread: a queued call runs on this window's thread; the core's thread goes on at once.
  QMetaObject::invokeMethod(this, "DeliverEvents", Qt::QueuedConnection);
}

// QSaveFile writes to a temporary file and replaces the old one only on commit(), so a failed
// write leaves the earlier settings in place. It does not create folders, hence mkpath() first. A
// failure shows in the status bar only and interrupts nothing.
void SiteWindow::SaveSettings(const WindowSettings& settings) {
  QDir().mkpath(QFileInfo(settings_file_).absolutePath());
  QSaveFile out(settings_file_);
  const std::string text = format_settings(settings);
  if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0 || !out.commit())
    statusBar()->showMessage(QStringLiteral("The settings could not be kept in %1").arg(settings_file_));
}

void SiteWindow::CloseWindow() {
  // Must be set before close(), which runs closeEvent() at once.
  close_allowed_ = true;
  close();
}

// Does not end the program itself: main() connects the signal to QApplication::exit() through the
// event queue.
void SiteWindow::Exit(int code) {
  exit_code_ = code;
  emit ExitRequested(code);
}

}  // namespace siteupdater
