// The one way the native setup program shows a message: MessageBoxW owned by the dialog, title
// "Lorimet", OK only; it returns when the operator has closed the box.
//
// Every message (the dialog's checks, the channel's failures, the start-up failure) goes through
// ShowLorimetMessage(). Tests replace the hook to record the texts, so that no test ever waits on
// a modal box.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace setup {

using MessageHook = std::function<void(HWND owner, const std::wstring& text)>;

// Shows the message through the hook, or in a real message box when no hook is set.
void ShowLorimetMessage(HWND owner, const std::wstring& text);

// Replaces the hook; an empty hook brings the real message box back. Returns the previous one.
MessageHook SetMessageHook(MessageHook hook);

}  // namespace setup
