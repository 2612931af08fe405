/*
 * Builds four modal-style forms on one base that ties the OK button to a check function. Each
 * constructor creates its fields, connects their signals and hands its layout and check to Finish,
 * which adds the problem line and buttons and runs the check for the first time. After that,
 * connected edits lead to Recheck, and pressing OK runs the check once more before the dialog is
 * accepted. The caller then reads the values back through the accessors or Result, which take them
 * straight from the widgets. The widgets belong to the dialog as their Qt parent and are deleted
 * with it.
 */
#include "siteupdater/qt/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "siteupdater/device_address.h"
#include "siteupdater/window_core.h"

namespace siteupdater {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
std::string Std(const QString& text) { return text.toStdString(); }

QSpinBox* NumberField(int low, int high, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  // The range must be set before the value: a new spin box spans 0 to 99 and clamps, so a connect
  // bound of 500 would turn into 99. A value outside the given range is pulled to its nearest end.
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

// The password source choices, in the order of the combo box.
constexpr const char* kSourceKinds[] = {"asked in the window (prompt)", "environment variable (env:)", "file (file:)"};

}  // namespace

// ---- CheckedDialog ----

CheckedDialog::CheckedDialog(QWidget* parent) : QDialog(parent) { setWindowTitle(QString::fromUtf8(kProgramTitle)); }

// The label does not exist until Finish has run, and until then the answer is empty.
QString CheckedDialog::ProblemText() const { return problem_label_ ? problem_label_->text() : QString(); }

// Call this once, at the end of building the fields: the check runs at once and reads the widgets,
// so every one it uses must exist by then.
void CheckedDialog::Finish(QBoxLayout* layout, std::function<std::optional<std::string>()> problem) {
  problem_ = std::move(problem);
  problem_label_ = new QLabel(this);
  problem_label_->setObjectName(QStringLiteral("problem"));
  // Keeps the label from guessing at rich text, so a reason that contains markup characters is
  // shown as it is.
  problem_label_->setTextFormat(Qt::PlainText);
  problem_label_->setWordWrap(true);
  QPalette palette = problem_label_->palette();
  palette.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
  problem_label_->setPalette(palette);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The check is asked again at the press, so acceptance depends on the fields as they are now and
  // not on the button's last state.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (!problem_()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(problem_label_);
  layout->addWidget(buttons_);
  Recheck();
}

void CheckedDialog::Recheck() {
  // Signals connected before Finish may fire while the dialog is still being built, when there is
  // neither a check nor a label nor buttons.
  if (!problem_) return;
  // One evaluation feeds both the text and the button, so the two cannot disagree.
  const std::optional<std::string> why = problem_();
  problem_label_->setText(why ? Utf8(*why) : QString());
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(!why);
}

// ---- DeviceDialog ----

DeviceDialog::DeviceDialog(Mode mode, QWidget* parent) : CheckedDialog(parent), mode_(mode) {
  setWindowTitle(mode == Mode::Add ? QStringLiteral("Add devices") : QStringLiteral("Edit device"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  if (mode == Mode::Add) {
    addresses_ = new QPlainTextEdit(this);
    addresses_->setObjectName(QStringLiteral("addresses"));
    // Tab moves to the next field. Typed into the text, it would end the address, because a tab
    // separates cells in a pasted column.
    addresses_->setTabChangesFocus(true);
    addresses_->setPlaceholderText(QStringLiteral("10.1.2.3\nhttp://10.1.2.4:8080/"));
    form->addRow(QStringLiteral("&Addresses (one a line):"), addresses_);
    connect(addresses_, &QPlainTextEdit::textChanged, this, &DeviceDialog::Recheck);
  } else {
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("address"));
    form->addRow(QStringLiteral("&Address:"), address_);
    connect(address_, &QLineEdit::textChanged, this, &DeviceDialog::Recheck);
  }
  user_ = new QLineEdit(this);
  user_->setObjectName(QStringLiteral("user"));
  form->addRow(QStringLiteral("&User:"), user_);
  source_kind_ = new QComboBox(this);
  source_kind_->setObjectName(QStringLiteral("sourceKind"));
  // The items are added before the index signal is connected, so the first one becoming current
  // does not call the handler below.
  for (const char* kind : kSourceKinds) source_kind_->addItem(QString::fromUtf8(kind));
  form->addRow(QStringLiteral("&Password from:"), source_kind_);
  source_name_ = new QLineEdit(this);
  source_name_->setObjectName(QStringLiteral("sourceName"));
  form->addRow(QStringLiteral("&Variable or file:"), source_name_);
  layout->addLayout(form);
  connect(user_, &QLineEdit::textChanged, this, &DeviceDialog::Recheck);
  connect(source_kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Only "prompt" goes without a variable or file name. The text is kept while the field is
    // closed, so switching back brings it up again.
    source_name_->setEnabled(index != 0);
    Recheck();
  });
  connect(source_name_, &QLineEdit::textChanged, this, &DeviceDialog::Recheck);
  // Matches the starting index 0, for which no change signal has been handled.
  source_name_->setEnabled(false);
  // The reasons come in field order, and only the first is shown: address, user, then password
  // source. Adding checks the whole column, editing a single URL.
  Finish(layout, [this]() -> std::optional<std::string> {
    if (auto why = mode_ == Mode::Add ? SiteWindowCore::AddressesProblem(Std(Addresses()))
                                      : device_url_problem(Std(Addresses())))
      return why;
    if (auto why = SiteWindowCore::UserProblem(Std(User()))) return why;
    return SiteWindowCore::PasswordSourceProblem(Std(PasswordSource()));
  });
}

// Fills the fields from the same form of source that PasswordSource returns: "env:SITE_PW" selects
// index 1 with the name "SITE_PW", and reading it back puts the prefix on again.
void DeviceDialog::SetValues(const QString& addresses, const QString& user, const QString& password_source) {
  // Only one of the two address widgets exists, depending on the mode; the other pointer stays
  // null.
  if (addresses_) addresses_->setPlainText(addresses);
  if (address_) address_->setText(addresses);
  user_->setText(user);
  if (password_source.startsWith(QStringLiteral("env:"))) {
    // Changing the index also opens the name field, through the handler connected in the
    // constructor.
    source_kind_->setCurrentIndex(1);
    source_name_->setText(password_source.mid(4));
  } else if (password_source.startsWith(QStringLiteral("file:"))) {
    source_kind_->setCurrentIndex(2);
    source_name_->setText(password_source.mid(5));
  } else {
    // Everything without a known prefix ends up here, not just "prompt".
    source_kind_->setCurrentIndex(0);
    source_name_->clear();
  }
  // Setters that change nothing send no signal, so the check is run once for the final
  // combination.
  Recheck();
}

// In Add mode this is the raw column, still with its line breaks, extra cells and blanks;
// splitting it is left to the caller.
QString DeviceDialog::Addresses() const { return addresses_ ? addresses_->toPlainText() : address_->text(); }
QString DeviceDialog::User() const { return user_->text(); }

// The name is joined on as typed, without trimming. An empty name gives a bare "env:" or "file:",
// which goes to the source check in that form.
QString DeviceDialog::PasswordSource() const {
  switch (source_kind_->currentIndex()) {
    case 1: return QStringLiteral("env:") + source_name_->text();
    case 2: return QStringLiteral("file:") + source_name_->text();
    default: break;
  }
  return QStringLiteral("prompt");
}

// ---- LoginDialog ----

LoginDialog::LoginDialog(bool one_login, const QString& user, bool password_set, QWidget* parent)
    : CheckedDialog(parent) {
  setWindowTitle(QStringLiteral("Login"));
  auto* layout = new QVBoxLayout(this);
  // Both buttons share this dialog as parent, which makes Qt treat them as exclusive: checking one
  // clears the other. That is why watching one_ alone is enough further down.
  each_ = new QRadioButton(QStringLiteral("&Each device's own password source (from the site file)"), this);
  one_ = new QRadioButton(QStringLiteral("&One login for every device:"), this);
  each_->setObjectName(QStringLiteral("each"));
  one_->setObjectName(QStringLiteral("one"));
  (one_login ? one_ : each_)->setChecked(true);
  auto* form = new QFormLayout;
  user_ = new QLineEdit(user, this);
  user_->setObjectName(QStringLiteral("user"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  // The placeholder is the only sign of an earlier password. The field itself stays empty, and the
  // caller must read an empty field as no new password.
  if (password_set) password_->setPlaceholderText(QStringLiteral("(typed before; type to replace it)"));
  form->addRow(QStringLiteral("&User:"), user_);
  form->addRow(QStringLiteral("&Password:"), password_);
  auto* note = new QLabel(QStringLiteral("A password typed here is kept in memory only while the window is open; "
                                         "it is never shown again, saved or written to a report."),
                          this);
  note->setWordWrap(true);
  layout->addWidget(each_);
  layout->addWidget(one_);
  layout->addLayout(form);
  layout->addWidget(note);
  // Closes the login fields when each device uses its own source, and checks again because the
  // choice decides whether they count at all.
  const auto follow = [this] {
    user_->setEnabled(one_->isChecked());
    password_->setEnabled(one_->isChecked());
    Recheck();
  };
  connect(one_, &QRadioButton::toggled, this, follow);
  connect(user_, &QLineEdit::textChanged, this, &LoginDialog::Recheck);
  // password_set is captured by value, since the check outlives the constructor's parameters. With
  // each device's own source chosen, whatever is left in the closed fields cannot hold back OK.
  Finish(layout, [this, password_set]() -> std::optional<std::string> {
    if (!OneLogin()) return std::nullopt;
    if (auto why = SiteWindowCore::UserProblem(Std(User()))) return why;
    if (!password_set && password_->text().isEmpty()) return std::string("type the password of the login");
    return std::nullopt;
  });
  connect(password_, &QLineEdit::textChanged, this, &LoginDialog::Recheck);
  // The choice was made before the signal was connected, so the fields are brought into line with
  // it by hand.
  follow();
}

bool LoginDialog::OneLogin() const { return one_->isChecked(); }
QString LoginDialog::User() const { return user_->text(); }

// ---- FindDialog ----

FindDialog::FindDialog(const Values& values, bool site_password,
                       std::function<std::optional<std::string>(const QString&)> range_problem, QWidget* parent)
    : CheckedDialog(parent) {
  setWindowTitle(QStringLiteral("Find devices"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  range_ = new QLineEdit(values.range, this);
  range_->setObjectName(QStringLiteral("range"));
  range_->setPlaceholderText(QStringLiteral("10.1.2.10-10.1.2.60 or 10.1.2.0/24"));
  // The spin boxes hold their numbers within range themselves, so port, parallel and connect bound
  // need no part in the check and are not connected to it.
  port_ = NumberField(1, 65535, values.port, this);
  port_->setObjectName(QStringLiteral("port"));
  user_ = new QLineEdit(values.user, this);
  user_->setObjectName(QStringLiteral("user"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  if (site_password) password_->setPlaceholderText(QStringLiteral("(empty: the site login's password)"));
  parallel_ = NumberField(1, 256, values.parallel, this);
  parallel_->setObjectName(QStringLiteral("parallel"));
  connect_ = NumberField(50, 60000, values.connect_timeout_ms, this);
  connect_->setObjectName(QStringLiteral("connectTimeout"));
  connect_->setSuffix(QStringLiteral(" ms"));
  form->addRow(QStringLiteral("&Range:"), range_);
  form->addRow(QStringLiteral("&Web port:"), port_);
  form->addRow(QStringLiteral("&User:"), user_);
  form->addRow(QStringLiteral("&Password:"), password_);
  form->addRow(QStringLiteral("Addresses at &once:"), parallel_);
  form->addRow(QStringLiteral("&Connect bound:"), connect_);
  layout->addLayout(form);
  connect(range_, &QLineEdit::textChanged, this, &FindDialog::Recheck);
  connect(user_, &QLineEdit::textChanged, this, &FindDialog::Recheck);
  connect(password_, &QLineEdit::textChanged, this, &FindDialog::Recheck);
  // The range callback is copied into the check and called on each edit, so whatever it refers to
  // must live as long as the dialog. The password comes last and may be empty only if the site
  // login has one.
  Finish(layout, [this, site_password, range_problem]() -> std::optional<std::string> {
    if (auto why = range_problem(range_->text())) return why;
    if (auto why = SiteWindowCore::UserProblem(Std(user_->text()))) return why;
    if (!site_password && password_->text().isEmpty()) return std::string("type the password the devices take");
    return std::nullopt;
  });
}

// The braces fill Values by position, so this order must follow its declaration: two of the ints
// swapped would still compile. The range loses its outer blanks here, though the check saw it as
// typed. The password is not included and is read through PasswordField.
FindDialog::Values FindDialog::Result() const {
  return {range_->text().trimmed(), port_->value(), user_->text(), parallel_->value(), connect_->value()};
}

// ---- OptionsDialog ----

OptionsDialog::OptionsDialog(const RunOptions& o, QWidget* parent) : CheckedDialog(parent) {
  using R = RunOptions;
  setWindowTitle(QStringLiteral("Options"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  parallel_ = NumberField(R::kMinParallel, R::kMaxParallel, o.parallel, this);
  parallel_->setObjectName(QStringLiteral("parallel"));
  skip_ = new QCheckBox(QStringLiteral("&Skip devices at version"), this);
  skip_->setObjectName(QStringLiteral("skip"));
  skip_->setChecked(o.skip_at_least.has_value());
  // An unset option shows 0 in a closed field. That 0 is only for display: Result ignores the
  // number while the box is unchecked.
  skip_at_ = NumberField(0, R::kMaxVersion, o.skip_at_least.value_or(0), this);
  skip_at_->setObjectName(QStringLiteral("skipAt"));
  skip_at_->setSuffix(QStringLiteral(" or newer"));
  confirm_ = new QCheckBox(QStringLiteral("&Confirm version"), this);
  confirm_->setObjectName(QStringLiteral("confirm"));
  confirm_->setChecked(o.confirm_version.has_value());
  confirm_version_ = NumberField(0, R::kMaxVersion, o.confirm_version.value_or(0), this);
  confirm_version_->setObjectName(QStringLiteral("confirmVersion"));
  confirm_timeout_ = NumberField(R::kMinSeconds, R::kMaxSeconds, o.confirm_timeout_s, this);
  confirm_timeout_->setObjectName(QStringLiteral("confirmTimeout"));
  confirm_timeout_->setSuffix(QStringLiteral(" s"));
  job_timeout_ = NumberField(R::kMinSeconds, R::kMaxSeconds, o.job_timeout_s, this);
  job_timeout_->setObjectName(QStringLiteral("jobTimeout"));
  job_timeout_->setSuffix(QStringLiteral(" s"));
  form->addRow(QStringLiteral("&Jobs at once:"), parallel_);
  form->addRow(skip_, skip_at_);
  form->addRow(confirm_, confirm_version_);
  form->addRow(QStringLiteral("Confirm &within:"), confirm_timeout_);
  form->addRow(QStringLiteral("Job &time-out:"), job_timeout_);
  layout->addLayout(form);
  // Each number is open only while its check box is on. The confirm box governs two fields, as the
  // wait has a use only when a version is to be confirmed.
  const auto follow = [this] {
    skip_at_->setEnabled(skip_->isChecked());
    confirm_version_->setEnabled(confirm_->isChecked());
    confirm_timeout_->setEnabled(confirm_->isChecked());
  };
  connect(skip_, &QCheckBox::toggled, this, follow);
  connect(confirm_, &QCheckBox::toggled, this, follow);
  // The boxes were set before their signals were connected, so the first state has to be applied
  // here.
  follow();
  // The check judges the very options the caller will get, since both come from Result.
  Finish(layout, [this] { return options_problem(Result()); });
}

// Starts from default options and overwrites them from the widgets. An unchecked box leaves its
// option unset, which differs from 0: checked with 0 yields a version of 0. The confirm wait is
// taken even when confirming is off, so that setting survives while the version does not.
RunOptions OptionsDialog::Result() const {
  RunOptions o;
  o.parallel = parallel_->value();
  if (skip_->isChecked()) o.skip_at_least = skip_at_->value();
  if (confirm_->isChecked()) o.confirm_version = confirm_version_->value();
  o.confirm_timeout_s = confirm_timeout_->value();
  o.job_timeout_s = job_timeout_->value();
  return o;
}

}  // namespace siteupdater
