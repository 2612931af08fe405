// Every modal exchange of the site updater's window with a person goes through one Prompts
// object: message boxes, yes/no questions, password questions, file choices and the window's
// own dialogs. The window uses real modal boxes and dialogs; tests put a scripted Prompts in
// their place, so that no test ever waits on a modal loop.
#pragma once

#include <QString>
#include <optional>

#include "siteupdater/window_core.h"

class QDialog;
class QWidget;

namespace siteupdater {

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void Message(QWidget* owner, MessageKind kind, const QString& text);
  virtual bool Ask(QWidget* owner, const QString& question);
  virtual std::optional<PasswordAnswer> Password(QWidget* owner, const QString& what);
  // A file to open or to save, or an empty text when the person cancels.
  virtual QString OpenFileName(QWidget* owner, const QString& caption, const QString& folder, const QString& filter);
  virtual QString SaveFileName(QWidget* owner, const QString& caption, const QString& path, const QString& filter);
  // Runs one of the window's dialogs modally; true when it was accepted.
  virtual bool Run(QDialog& dialog);
};

}  // namespace siteupdater
