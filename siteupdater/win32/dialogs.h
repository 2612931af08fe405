// The site updater's dialogs on Windows, from their templates in siteupdater.rc: a device (or a
// column of them), the login, finding devices and the run options. Each checks what is typed as
// it is typed, with the core's rules: the reason shows under the fields and OK stays closed until
// every field is good. The same dialogs, fields and texts as the Linux window's.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "siteupdater/secret.h"
#include "siteupdater/window_settings.h"

namespace siteupdater {

class Prompts;

// A password field's text, read once and wiped from the field and from the buffer it was read
// into.
Secret TakePasswordFrom(HWND field);

// A dialog whose OK opens only while Problem() finds nothing.
class CheckedDialog {
 public:
  virtual ~CheckedDialog() = default;
  // Runs it modally (through `prompts`, which tests script); true when accepted.
  bool Run(Prompts& prompts, HWND owner);

  // For the procedure and for tests that drive a dialog themselves.
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  int TemplateId() const { return template_id_; }

 protected:
  explicit CheckedDialog(int template_id) : template_id_(template_id) {}
  // WM_INITDIALOG: put the values into the controls.
  virtual void Init() = 0;
  // Why the fields cannot be taken now, or nothing.
  virtual std::optional<std::string> Problem() const = 0;
  // OK with nothing wrong: read what is kept after the dialog has gone.
  virtual void Take() {}
  // The dialog ends either way: wipe what must not stay in its controls (a password).
  virtual void Forget() {}
  // A control changed: the others it enables follow.
  virtual void Follow() {}

  std::wstring Text(int control) const;
  std::string Utf8Text(int control) const;
  void SetText(int control, const std::string& utf8);
  bool Checked(int control) const;
  void SetChecked(int control, bool on);
  void Enable(int control, bool on);
  // A number into its edit; its up-down control `spin` (0: none) takes [low, high] as its range.
  void SetNumber(int control, int spin, int low, int high, int value);
  // The edit's number; nothing when it holds none (or one past any bound a field has).
  std::optional<int> Number(int control) const;
  // A password field's text, read once and wiped from the field.
  Secret TakePassword(int control);

  HWND dialog_ = nullptr;

 private:
  void Recheck();

  int template_id_;
};

// Add devices (a column of addresses) or edit one, with the user and the password source.
class DeviceDialog : public CheckedDialog {
 public:
  enum class Mode { Add, Edit };
  DeviceDialog(Mode mode, std::string addresses, std::string user, std::string password_source);

  const std::string& Addresses() const { return addresses_; }
  const std::string& User() const { return user_; }
  const std::string& PasswordSource() const { return password_source_; }  // "prompt", "env:..." or "file:..."

 private:
  void Init() override;
  std::optional<std::string> Problem() const override;
  void Take() override;
  void Follow() override;
  std::string TypedSource() const;

  Mode mode_;
  std::string addresses_, user_, password_source_;
};

// One login for every device, or each device's own password source.
class LoginDialog : public CheckedDialog {
 public:
  // `password_set`: a password was typed before (the field stays empty: it is never shown).
  LoginDialog(bool one_login, std::string user, bool password_set);
  bool OneLogin() const { return one_login_; }
  const std::string& User() const { return user_; }
  // The password typed, once (empty: keep the one typed before).
  Secret TakePassword() { return std::move(password_); }

 private:
  void Init() override;
  std::optional<std::string> Problem() const override;
  void Take() override;
  void Forget() override;
  void Follow() override;

  bool one_login_;
  std::string user_;
  bool password_set_;
  Secret password_;
};

// Find devices: a range of addresses asked for their device type, as `fwupdate scan` does.
class FindDialog : public CheckedDialog {
 public:
  struct Values {
    std::string range;
    int port = 80;
    std::string user;
    int parallel = 64;
    int connect_timeout_ms = 500;
  };
  // `site_password`: one login's password is set, so the password field may stay empty.
  FindDialog(Values values, bool site_password);
  const Values& Result() const { return values_; }
  Secret TakePassword() { return std::move(password_); }

 private:
  void Init() override;
  std::optional<std::string> Problem() const override;
  void Take() override;
  void Forget() override;

  Values values_;
  bool site_password_;
  Secret password_;
};

// The options of a run: jobs at once, skip, confirm and its bound, the job time-out.
class OptionsDialog : public CheckedDialog {
 public:
  explicit OptionsDialog(const RunOptions& options);
  const RunOptions& Result() const { return options_; }

 private:
  void Init() override;
  std::optional<std::string> Problem() const override;
  void Take() override;
  void Follow() override;
  std::optional<RunOptions> Typed(std::string& why) const;

  RunOptions options_;
};

}  // namespace siteupdater
