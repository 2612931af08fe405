// The one way the setup program shows a message: a modal box owned by the dialog, titled
// "Lorimet", with an OK button only, that returns when the operator has closed it.
//
// Every message of the program (the dialog's checks, the channel's failures, the start-up
// failure) goes through ShowLorimetMessage(). Tests replace the hook to record the texts, so
// that no test ever waits on a modal box.
#pragma once

#include <QString>
#include <functional>

#include "setup/dialog/dialog_core.h"

class QWidget;

namespace setup {

using MessageHook = std::function<void(QWidget* owner, const QString& text)>;

// Shows the message through the hook, or in a real message box when no hook is set.
void ShowLorimetMessage(QWidget* owner, const QString& text);

// The real message box: modal, owned by `owner` (may be null), title "Lorimet", OK only.
void ShowMessageBox(QWidget* owner, const QString& text);

// Replaces the hook; an empty hook brings the real message box back. Returns the previous one.
MessageHook SetMessageHook(MessageHook hook);

}  // namespace setup
