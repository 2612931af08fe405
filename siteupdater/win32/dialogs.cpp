/*
 * Runs the modal dialogs for devices, the login, a scan and the run options on one shared
 * procedure in CheckedDialog. Init() fills the controls from the members; after each change
 * Follow() enables the fields that apply, and Recheck() shows what Problem() finds and opens or
 * closes OK. Only OK calls Take(), which copies the controls back into the members, so Cancel
 * leaves those as they were. Both ways out call Forget() before the dialog ends, so that no typed
 * password stays in a field.
 */
#include "siteupdater/win32/dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "platform/wide_text.h"
#include "siteupdater/device_address.h"
#include "siteupdater/win32/prompts.h"
#include "siteupdater/win32/resource.h"
#include "siteupdater/window_core.h"

namespace siteupdater {
namespace {

using platform::narrow;
using platform::widen;

// The password source choices, in the order of the combo box (the Linux window's words).
constexpr const char* kSourceKinds[] = {"asked in the window (prompt)", "environment variable (env:)", "file (file:)"};
// Same order as kSourceKinds: the combo box's index picks from both arrays, so a new kind must be
// put at the same place in each.
constexpr const char* kSourcePrefixes[] = {"", "env:", "file:"};

// The problem line's colour, as on Linux.
constexpr COLORREF kProblemColour = RGB(0xb0, 0x20, 0x20);

// Why a number field holds no number in its bounds ("the web port: a number from 1 to 65535").
std::optional<std::string> NumberProblem(std::optional<int> value, int low, int high, const char* what) {
  if (value && *value >= low && *value <= high) return std::nullopt;
  return std::string(what) + ": a number from " + std::to_string(low) + " to " + std::to_string(high);
}

// A multi-line edit shows a line break only as "\r\n".
std::string WithWindowsLineBreaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test looks at the input, so an existing pair stays as it is: "a\nb" becomes "a\r\nb",
    // and "a\r\nb" is unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// Moves the password out of the field: the wide copy is overwritten before its memory is freed,
// and the field is emptied. A second call therefore yields an empty password.
Secret TakePasswordFrom(HWND field) {
  const int length = ::GetWindowTextLengthW(field);
  std::vector<wchar_t> typed(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(field, typed.data(), length + 1);
  // `got` is the count really copied, without the terminator; a failed read gives 0 and so an
  // empty password.
  Secret password(narrow(std::wstring_view(typed.data(), static_cast<std::size_t>(std::max(got, 0)))));
  ::SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  ::SetWindowTextW(field, L"");
  return password;
}

// ---- CheckedDialog ----

bool CheckedDialog::Run(Prompts& prompts, HWND owner) {
  // The object travels as the dialog's LPARAM and is used by address, so it must stay alive and in
  // place until the dialog has closed.
  return prompts.Run(owner, template_id_, &CheckedDialog::Procedure, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CheckedDialog::Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    // The pointer is stored and dialog_ set before Init(), because filling an edit can send
    // EN_CHANGE back into this procedure at once. Ticking a box or choosing a combo entry from
    // code sends no such notice, so Follow() and Recheck() are called explicitly afterwards.
    auto* self = reinterpret_cast<CheckedDialog*>(lparam);
    self->dialog_ = dialog;
    self->Init();
    self->Follow();
    self->Recheck();
    return TRUE;
  }
  auto* self = reinterpret_cast<CheckedDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is stored yet.
  if (!self) return FALSE;
  switch (message) {
    case WM_CTLCOLORSTATIC:
      // Disabled and read-only edits send this message too; they keep their usual colours.
      if (reinterpret_cast<HWND>(lparam) != ::GetDlgItem(dialog, IDC_PROBLEM)) return FALSE;
      ::SetTextColor(reinterpret_cast<HDC>(wparam), kProblemColour);
      ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_3DFACE));
      // For this message the dialog procedure returns the brush itself. It is a system brush, so
      // nobody has to delete it.
      return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_3DFACE));
    case WM_COMMAND: {
      const int control = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (control == IDOK) {
        // Problem() is asked afresh, not read off the button's state, because Take() counts on
        // fields that have passed it.
        if (self->Problem()) return TRUE;  // OK is closed; Enter does nothing either
        self->Take();
        // Take() comes first, since Forget() empties the password field. Emptying it sends
        // EN_CHANGE and so one more Recheck(), which no longer matters: the dialog ends next.
        self->Forget();
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (control == IDCANCEL) {
        self->Forget();
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // One test serves edits, buttons and combo boxes, whichever control it was; a new field of
      // these kinds is followed and checked without further code here.
      if (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE) {
        self->Follow();
        self->Recheck();
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

void CheckedDialog::Recheck() {
  const std::optional<std::string> why = Problem();
  SetText(IDC_PROBLEM, why ? *why : std::string());
  Enable(IDOK, !why);
}

std::wstring CheckedDialog::Text(int control) const {
  const HWND window = ::GetDlgItem(dialog_, control);
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The buffer has room for the terminator; the resize cuts the text to what was copied, or to
  // nothing if the read failed.
  text.resize(static_cast<std::size_t>(std::max(::GetWindowTextW(window, text.data(), length + 1), 0)));
  return text;
}

std::string CheckedDialog::Utf8Text(int control) const { return narrow(Text(control)); }

void CheckedDialog::SetText(int control, const std::string& utf8) {
  ::SetDlgItemTextW(dialog_, control, widen(utf8).c_str());
}

bool CheckedDialog::Checked(int control) const { return ::IsDlgButtonChecked(dialog_, control) == BST_CHECKED; }

void CheckedDialog::SetChecked(int control, bool on) {
  ::CheckDlgButton(dialog_, control, on ? BST_CHECKED : BST_UNCHECKED);
}

void CheckedDialog::Enable(int control, bool on) { ::EnableWindow(::GetDlgItem(dialog_, control), on); }

void CheckedDialog::SetNumber(int control, int spin, int low, int high, int value) {
  // The range binds only the arrows, not what is typed, so Problem() has to check the bounds as
  // well. A `spin` of 0 means the field has no arrows, and the bounds go unused.
  if (spin) ::SendDlgItemMessageW(dialog_, spin, UDM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  ::SetDlgItemInt(dialog_, control, static_cast<UINT>(value), FALSE);
}

std::optional<int> CheckedDialog::Number(int control) const {
  BOOL read = FALSE;
  const UINT value = ::GetDlgItemInt(dialog_, control, &read, FALSE);
  // An empty field, a minus sign or an overflow leaves `read` false. The upper limit also keeps
  // the cast to int in range.
  if (!read || value > static_cast<UINT>(RunOptions::kMaxVersion)) return std::nullopt;
  return static_cast<int>(value);
}

Secret CheckedDialog::TakePassword(int control) { return TakePasswordFrom(::GetDlgItem(dialog_, control)); }

// ---- DeviceDialog ----

DeviceDialog::DeviceDialog(Mode mode, std::string addresses, std::string user, std::string password_source)
    : CheckedDialog(mode == Mode::Add ? IDD_DEVICE_ADD : IDD_DEVICE_EDIT),
      mode_(mode),
      addresses_(std::move(addresses)),
      user_(std::move(user)),
      password_source_(std::move(password_source)) {}

void DeviceDialog::Init() {
  SetText(IDC_DEVICE_ADDRESSES, mode_ == Mode::Add ? WithWindowsLineBreaks(addresses_) : addresses_);
  SetText(IDC_DEVICE_USER, user_);
  // The entries must keep this order in the list, because the selected index is later used to pick
  // the prefix.
  for (const char* kind : kSourceKinds)
    ::SendDlgItemMessageW(dialog_, IDC_DEVICE_SOURCE_KIND, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(widen(kind).c_str()));
  int kind = 0;
  // Starts at 1 because the empty prefix at 0 would match every source. "env:SITE_PW" gives kind 1
  // and the name "SITE_PW"; "prompt" stays at 0 with an empty name.
  for (int k = 1; k < 3; ++k)
    if (password_source_.rfind(kSourcePrefixes[k], 0) == 0) kind = k;
  ::SendDlgItemMessageW(dialog_, IDC_DEVICE_SOURCE_KIND, CB_SETCURSEL, static_cast<WPARAM>(kind), 0);
  SetText(IDC_DEVICE_SOURCE_NAME, kind ? password_source_.substr(std::string(kSourcePrefixes[kind]).size()) : "");
}

std::string DeviceDialog::TypedSource() const {
  const auto kind = ::SendDlgItemMessageW(dialog_, IDC_DEVICE_SOURCE_KIND, CB_GETCURSEL, 0, 0);
  // The reverse of the split in Init(). With no selection the index is -1, which falls through to
  // "prompt", as does kind 0; a name left in the field is then ignored.
  if (kind == 1 || kind == 2) return kSourcePrefixes[kind] + Utf8Text(IDC_DEVICE_SOURCE_NAME);
  return "prompt";
}

std::optional<std::string> DeviceDialog::Problem() const {
  const std::string addresses = Utf8Text(IDC_DEVICE_ADDRESSES);
  // Adding takes a list of addresses, editing exactly one, so each mode has its own check. The
  // first problem found is the one shown.
  if (auto why = mode_ == Mode::Add ? SiteWindowCore::AddressesProblem(addresses) : device_url_problem(addresses))
    return why;
  if (auto why = SiteWindowCore::UserProblem(Utf8Text(IDC_DEVICE_USER))) return why;
  return SiteWindowCore::PasswordSourceProblem(TypedSource());
}

void DeviceDialog::Take() {
  addresses_ = Utf8Text(IDC_DEVICE_ADDRESSES);
  user_ = Utf8Text(IDC_DEVICE_USER);
  password_source_ = TypedSource();
}

void DeviceDialog::Follow() {
  // Greater than 0 rules out both the prompt entry and the -1 of an empty selection.
  Enable(IDC_DEVICE_SOURCE_NAME, ::SendDlgItemMessageW(dialog_, IDC_DEVICE_SOURCE_KIND, CB_GETCURSEL, 0, 0) > 0);
}

// ---- LoginDialog ----

LoginDialog::LoginDialog(bool one_login, std::string user, bool password_set)
    : CheckedDialog(IDD_LOGIN), one_login_(one_login), user_(std::move(user)), password_set_(password_set) {}

void LoginDialog::Init() {
  SetChecked(one_login_ ? IDC_LOGIN_ONE : IDC_LOGIN_EACH, true);
  SetText(IDC_LOGIN_USER, user_);
  if (password_set_)
    ::SendDlgItemMessageW(dialog_, IDC_LOGIN_PASSWORD, EM_SETCUEBANNER, TRUE,
                          reinterpret_cast<LPARAM>(L"(typed before; type to replace it)"));
}

std::optional<std::string> LoginDialog::Problem() const {
  // With a login for each device, the user and password fields are disabled and their content does
  // not hold OK back.
  if (!Checked(IDC_LOGIN_ONE)) return std::nullopt;
  if (auto why = SiteWindowCore::UserProblem(Utf8Text(IDC_LOGIN_USER))) return why;
  // Only the length is read, so checking on every keystroke makes no copy of the password. An
  // empty field passes when a password was set before; password_ then comes out empty.
  if (!password_set_ && ::GetWindowTextLengthW(::GetDlgItem(dialog_, IDC_LOGIN_PASSWORD)) == 0)
    return std::string("type the password of the login");
  return std::nullopt;
}

void LoginDialog::Take() {
  one_login_ = Checked(IDC_LOGIN_ONE);
  user_ = Utf8Text(IDC_LOGIN_USER);
  password_ = CheckedDialog::TakePassword(IDC_LOGIN_PASSWORD);
}

// After OK the field is already empty from Take(); on Cancel this is what clears it, and the
// returned Secret is dropped.
void LoginDialog::Forget() { CheckedDialog::TakePassword(IDC_LOGIN_PASSWORD); }

void LoginDialog::Follow() {
  const bool one = Checked(IDC_LOGIN_ONE);
  Enable(IDC_LOGIN_USER, one);
  Enable(IDC_LOGIN_PASSWORD, one);
}

// ---- FindDialog ----

namespace {
constexpr int kMinPort = 1, kMaxPort = 65535;
constexpr int kMinScanParallel = 1, kMaxScanParallel = 256;
constexpr int kMinConnectMs = 50, kMaxConnectMs = 60000;
}  // namespace

FindDialog::FindDialog(Values values, bool site_password)
    : CheckedDialog(IDD_FIND), values_(std::move(values)), site_password_(site_password) {}

void FindDialog::Init() {
  SetText(IDC_FIND_RANGE, values_.range);
  ::SendDlgItemMessageW(dialog_, IDC_FIND_RANGE, EM_SETCUEBANNER, TRUE,
                        reinterpret_cast<LPARAM>(L"10.1.2.10-10.1.2.60 or 10.1.2.0/24"));
  SetNumber(IDC_FIND_PORT, IDC_FIND_PORT_SPIN, kMinPort, kMaxPort, values_.port);
  SetText(IDC_FIND_USER, values_.user);
  if (site_password_)
    ::SendDlgItemMessageW(dialog_, IDC_FIND_PASSWORD, EM_SETCUEBANNER, TRUE,
                          reinterpret_cast<LPARAM>(L"(empty: the site login's password)"));
  SetNumber(IDC_FIND_PARALLEL, IDC_FIND_PARALLEL_SPIN, kMinScanParallel, kMaxScanParallel, values_.parallel);
  SetNumber(IDC_FIND_CONNECT, IDC_FIND_CONNECT_SPIN, kMinConnectMs, kMaxConnectMs, values_.connect_timeout_ms);
}

std::optional<std::string> FindDialog::Problem() const {
  if (auto why = SiteWindowCore::RangeProblem(Utf8Text(IDC_FIND_RANGE))) return why;
  if (auto why = NumberProblem(Number(IDC_FIND_PORT), kMinPort, kMaxPort, "the web port")) return why;
  if (auto why = SiteWindowCore::UserProblem(Utf8Text(IDC_FIND_USER))) return why;
  // An empty field is accepted only when the site login has a password to stand in for it.
  if (!site_password_ && ::GetWindowTextLengthW(::GetDlgItem(dialog_, IDC_FIND_PASSWORD)) == 0)
    return std::string("type the password the devices take");
  if (auto why = NumberProblem(Number(IDC_FIND_PARALLEL), kMinScanParallel, kMaxScanParallel, "addresses at once"))
    return why;
  return NumberProblem(Number(IDC_FIND_CONNECT), kMinConnectMs, kMaxConnectMs, "the connect bound (ms)");
}

void FindDialog::Take() {
  std::string range = Utf8Text(IDC_FIND_RANGE);
  const auto first = range.find_first_not_of(" \t");
  const auto last = range.find_last_not_of(" \t");
  values_.range = first == std::string::npos ? std::string() : range.substr(first, last - first + 1);
  // OK requires a number here, so the fallback to the earlier value is only a guard.
  values_.port = Number(IDC_FIND_PORT).value_or(values_.port);
  values_.user = Utf8Text(IDC_FIND_USER);
  values_.parallel = Number(IDC_FIND_PARALLEL).value_or(values_.parallel);
  values_.connect_timeout_ms = Number(IDC_FIND_CONNECT).value_or(values_.connect_timeout_ms);
  password_ = CheckedDialog::TakePassword(IDC_FIND_PASSWORD);
}

void FindDialog::Forget() { CheckedDialog::TakePassword(IDC_FIND_PASSWORD); }

// ---- OptionsDialog ----

OptionsDialog::OptionsDialog(const RunOptions& options) : CheckedDialog(IDD_OPTIONS), options_(options) {}

void OptionsDialog::Init() {
  using R = RunOptions;
  SetNumber(IDC_OPTIONS_PARALLEL, IDC_OPTIONS_PARALLEL_SPIN, R::kMinParallel, R::kMaxParallel, options_.parallel);
  SetChecked(IDC_OPTIONS_SKIP, options_.skip_at_least.has_value());
  // An unset version shows as 0, but Follow() disables the field and Typed() skips it until its
  // box is ticked.
  SetNumber(IDC_OPTIONS_SKIP_AT, 0, 0, R::kMaxVersion, options_.skip_at_least.value_or(0));
  SetChecked(IDC_OPTIONS_CONFIRM, options_.confirm_version.has_value());
  SetNumber(IDC_OPTIONS_CONFIRM_VERSION, 0, 0, R::kMaxVersion, options_.confirm_version.value_or(0));
  SetNumber(IDC_OPTIONS_CONFIRM_TIMEOUT, IDC_OPTIONS_CONFIRM_TIMEOUT_SPIN, R::kMinSeconds, R::kMaxSeconds,
            options_.confirm_timeout_s);
  SetNumber(IDC_OPTIONS_JOB_TIMEOUT, IDC_OPTIONS_JOB_TIMEOUT_SPIN, R::kMinSeconds, R::kMaxSeconds,
            options_.job_timeout_s);
}

// The options as typed; nothing (with the reason) when a field holds no number.
std::optional<RunOptions> OptionsDialog::Typed(std::string& why) const {
  // Keeps only the first reason, so the order of the reads below decides which field is named. The
  // 0 for a missing number never gets out, because a reason makes Typed() return nothing. `why`
  // must therefore be empty on entry.
  const auto number = [&](int control, const char* what) {
    const std::optional<int> value = Number(control);
    if (!value && why.empty()) why = std::string(what) + ": type a number";
    return value.value_or(0);
  };
  RunOptions o;
  o.parallel = number(IDC_OPTIONS_PARALLEL, "jobs at once");
  if (Checked(IDC_OPTIONS_SKIP)) o.skip_at_least = number(IDC_OPTIONS_SKIP_AT, "the version to skip at");
  if (Checked(IDC_OPTIONS_CONFIRM)) o.confirm_version = number(IDC_OPTIONS_CONFIRM_VERSION, "the version to confirm");
  o.confirm_timeout_s = number(IDC_OPTIONS_CONFIRM_TIMEOUT, "confirm within");
  o.job_timeout_s = number(IDC_OPTIONS_JOB_TIMEOUT, "the job time-out");
  if (!why.empty()) return std::nullopt;
  return o;
}

std::optional<std::string> OptionsDialog::Problem() const {
  std::string why;
  const std::optional<RunOptions> typed = Typed(why);
  if (!typed) return why;
  // Typed() only makes sure that there are numbers; their bounds are checked here, on the options
  // as a whole.
  return options_problem(*typed);
}

void OptionsDialog::Take() {
  std::string why;
  // Replaces the options as a whole or not at all, so a field without a number can't leave them
  // half changed.
  if (const std::optional<RunOptions> typed = Typed(why)) options_ = *typed;
}

void OptionsDialog::Follow() {
  Enable(IDC_OPTIONS_SKIP_AT, Checked(IDC_OPTIONS_SKIP));
  const bool confirm = Checked(IDC_OPTIONS_CONFIRM);
  Enable(IDC_OPTIONS_CONFIRM_VERSION, confirm);
  Enable(IDC_OPTIONS_CONFIRM_TIMEOUT, confirm);
  Enable(IDC_OPTIONS_CONFIRM_TIMEOUT_SPIN, confirm);
}

}  // namespace siteupdater
