// The site updater's dialogs: a device (or a column of them), the login, finding devices and
// the run options. Each checks what is typed as it is typed, with the core's rules: the reason
// shows under the fields and OK stays closed until every field is good.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "siteupdater/window_settings.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

namespace siteupdater {

// A dialog whose OK opens only while its check finds nothing wrong.
class CheckedDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CheckedDialog(QWidget* parent);
  // Why the fields cannot be taken now, or nothing.
  std::optional<std::string> Problem() const { return problem_(); }
  QString ProblemText() const;

 protected:
  // Adds the problem line and the OK/Cancel buttons below the fields; `problem` is the check.
  void Finish(QBoxLayout* layout, std::function<std::optional<std::string>()> problem);
  // The fields changed: check them again.
  void Recheck();

 private:
  std::function<std::optional<std::string>()> problem_;
  QLabel* problem_label_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

// Add devices (a column of addresses) or edit one, with the user and the password source.
class DeviceDialog : public CheckedDialog {
  Q_OBJECT

 public:
  enum class Mode { Add, Edit };
  DeviceDialog(Mode mode, QWidget* parent);

  void SetValues(const QString& addresses, const QString& user, const QString& password_source);
  QString Addresses() const;
  QString User() const;
  QString PasswordSource() const;  // "prompt", "env:VARIABLE" or "file:PATH"

 private:
  Mode mode_;
  QPlainTextEdit* addresses_ = nullptr;  // Add
  QLineEdit* address_ = nullptr;         // Edit
  QLineEdit* user_ = nullptr;
  QComboBox* source_kind_ = nullptr;
  QLineEdit* source_name_ = nullptr;
};

// One login for every device, or each device's own password source.
class LoginDialog : public CheckedDialog {
  Q_OBJECT

 public:
  // `password_set`: a password was typed before (the field stays empty: it is never shown).
  LoginDialog(bool one_login, const QString& user, bool password_set, QWidget* parent);
  bool OneLogin() const;
  QString User() const;
  QLineEdit* PasswordField() const { return password_; }

 private:
  QRadioButton* each_ = nullptr;
  QRadioButton* one_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
};

// Find devices: a range of addresses asked for their device type, as `fwupdate scan` does.
class FindDialog : public CheckedDialog {
  Q_OBJECT

 public:
  struct Values {
    QString range;
    int port = 80;
    QString user;
    int parallel = 64;
    int connect_timeout_ms = 500;
  };
  // `range_problem` checks the range as typed. `site_password`: one login's password is set, so
  // the password field may stay empty.
  FindDialog(const Values& values, bool site_password,
             std::function<std::optional<std::string>(const QString&)> range_problem, QWidget* parent);
  Values Result() const;
  QLineEdit* PasswordField() const { return password_; }

 private:
  QLineEdit* range_ = nullptr;
  QSpinBox* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QSpinBox* parallel_ = nullptr;
  QSpinBox* connect_ = nullptr;
};

// The options of a run: jobs at once, skip, confirm and its bound, the job time-out.
class OptionsDialog : public CheckedDialog {
  Q_OBJECT

 public:
  OptionsDialog(const RunOptions& options, QWidget* parent);
  RunOptions Result() const;

 private:
  QSpinBox* parallel_ = nullptr;
  QCheckBox* skip_ = nullptr;
  QSpinBox* skip_at_ = nullptr;
  QCheckBox* confirm_ = nullptr;
  QSpinBox* confirm_version_ = nullptr;
  QSpinBox* confirm_timeout_ = nullptr;
  QSpinBox* job_timeout_ = nullptr;
};

}  // namespace siteupdater
