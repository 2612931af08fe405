// Every modal exchange of the site updater's Win32 window with a person goes through one Prompts
// object: message boxes, yes/no questions, password questions, the common file dialogs and the
// window's own dialogs. The window uses the real ones; tests put a scripted Prompts in their
// place, so that no test ever waits on a modal loop.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "siteupdater/window_core.h"

namespace siteupdater {

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void Message(HWND owner, MessageKind kind, const std::string& text);
  virtual bool Ask(HWND owner, const std::string& question);
  // The password of `what`, in an edit that hides it (template IDD_PASSWORD); nothing when the
  // person cancels.
  virtual std::optional<PasswordAnswer> Password(HWND owner, const std::string& what);
  // A file to open or to save (UTF-8), or an empty text when the person cancels. `start` is a
  // folder, or a file whose name is proposed; `filter` pairs of texts, each ending in '\0', the
  // last pair followed by one more; `extension` is added to a name typed without one.
  virtual std::string OpenFileName(HWND owner, const wchar_t* title, const std::string& start, const wchar_t* filter);
  virtual std::string SaveFileName(HWND owner, const wchar_t* title, const std::string& start, const wchar_t* filter,
                                   const wchar_t* extension);
  // Runs one of the window's dialogs (its template, its procedure and the procedure's state in
  // WM_INITDIALOG's lParam) modally; true when it was accepted (IDOK).
  virtual bool Run(HWND owner, int template_id, DLGPROC procedure, LPARAM state);
};

}  // namespace siteupdater
