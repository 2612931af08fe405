/*
 * Puts each question on the screen through message boxes, the common file dialogs or a dialog
 * template, turning UTF-8 into the system's UTF-16 on the way in and back on the way out.
 * Password() keeps its state on its own stack and hands the address to Run(); the dialog procedure
 * fills in the answer before it ends the dialog, and Password() reads it after Run() has returned.
 * Opening and saving share one helper and differ in flags and default extension.
 */
#include "siteupdater/win32/prompts.h"

#include <commdlg.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/wide_text.h"
#include "siteupdater/win32/dialogs.h"
#include "siteupdater/win32/resource.h"

namespace siteupdater {
namespace {

using platform::narrow;
using platform::widen;

// A '&' in a label marks the next letter as its key: a text that is not ours (an address may
// hold one) has each doubled so that it shows as it is.
std::wstring LiteralLabel(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

std::string ChooseFile(HWND owner, bool save, const wchar_t* title, const std::string& start, const wchar_t* filter,
                       const wchar_t* extension) {
  std::wstring name(32768, L'\0');  // the longest path the system takes
  std::wstring folder;
  if (!start.empty()) {
    // With an error code the test does not throw. A path that does not exist counts as a file:
    // C:\sites\new.txt gives the folder C:\sites and proposes new.txt.
    std::error_code ec;
    const std::filesystem::path path(widen(start));
    if (std::filesystem::is_directory(path, ec)) {
      folder = path.wstring();
    } else {
      folder = path.parent_path().wstring();
      const std::wstring file = path.filename().wstring();
      // One place less than the buffer holds, so the text the dialog reads from it stays
      // zero-terminated.
      std::copy_n(file.begin(), std::min(file.size(), name.size() - 1), name.begin());
    }
  }
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = title;
  dialog.lpstrDefExt = extension;
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
  // Cancel and a dialog that could not open both give zero here, so the caller sees an empty name
  // for either.
  if (!chosen) return {};
  // Through c_str(), so that the text ends at its first zero and the rest of the buffer is left
  // out.
  return narrow(name.c_str());
}

// The password dialog's state, from WM_INITDIALOG to its end.
struct PasswordState {
  std::wstring label;
  std::optional<PasswordAnswer> answer;
};

// The state's address arrives with WM_INITDIALOG and is kept in the dialog's own DWLP_USER slot
// for the later messages.
INT_PTR CALLBACK PasswordProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* state = reinterpret_cast<PasswordState*>(lparam);
    ::SetDlgItemTextW(dialog, IDC_PASSWORD_LABEL, state->label.c_str());
    ::SetWindowTextW(dialog, widen(kProgramTitle).c_str());
    return TRUE;  // the focus goes to the field, the first control that takes it
  }
  if (message != WM_COMMAND) return FALSE;
  auto* state = reinterpret_cast<PasswordState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (LOWORD(wparam)) {
    case IDOK:
      // The answer has to be stored before the dialog ends, as Password() looks at it once Run()
      // reports IDOK.
      state->answer = PasswordAnswer{TakePasswordFrom(::GetDlgItem(dialog, IDC_PASSWORD_FIELD)),
                                     ::IsDlgButtonChecked(dialog, IDC_PASSWORD_ALL) == BST_CHECKED};
      ::EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      // Read only for the wipe that comes with it: the password typed is dropped. Esc arrives here
      // too.
      TakePasswordFrom(::GetDlgItem(dialog, IDC_PASSWORD_FIELD));
      ::EndDialog(dialog, IDCANCEL);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void Prompts::Message(HWND owner, MessageKind kind, const std::string& text) {
  UINT icon = MB_ICONINFORMATION;
  if (kind == MessageKind::Warning) icon = MB_ICONWARNING;
  if (kind == MessageKind::Error) icon = MB_ICONERROR;
  ::MessageBoxW(owner, widen(text).c_str(), widen(kProgramTitle).c_str(), MB_OK | icon);
}

bool Prompts::Ask(HWND owner, const std::string& question) {
  // No is the default: Enter alone never stops a site's run.
  return ::MessageBoxW(owner, widen(question).c_str(), widen(kProgramTitle).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<PasswordAnswer> Prompts::Password(HWND owner, const std::string& what) {
  PasswordState state;
  // Only the first '&' marks a key: "R&D" becomes "&Password for R&&D:", which shows as "Password
  // for R&D:" with P as its key.
  state.label = L"&Password for " + LiteralLabel(widen(what)) + L":";
  if (!Run(owner, IDD_PASSWORD, &PasswordProcedure, reinterpret_cast<LPARAM>(&state))) return std::nullopt;
  return std::move(state.answer);
}

std::string Prompts::OpenFileName(HWND owner, const wchar_t* title, const std::string& start, const wchar_t* filter) {
  return ChooseFile(owner, false, title, start, filter, nullptr);
}

std::string Prompts::SaveFileName(HWND owner, const wchar_t* title, const std::string& start, const wchar_t* filter,
                                  const wchar_t* extension) {
  return ChooseFile(owner, true, title, start, filter, extension);
}

bool Prompts::Run(HWND owner, int template_id, DLGPROC procedure, LPARAM state) {
  // A dialog that cannot be made returns 0 or -1, which is not IDOK and so reads as a cancel.
  return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_id), owner, procedure, state) == IDOK;
}

}  // namespace siteupdater
