/*
 * Sends a message to the hook when one is set, otherwise to MessageBoxW. The hook is one
 * function-local static, built at first use, that SetMessageHook swaps for later messages.
 */
#include "setup/dialog/win32/message_box.h"

#include <utility>

#include "platform/wide_text.h"
#include "setup/dialog/dialog_core.h"

namespace setup {
namespace {
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}
}  // namespace

void ShowLorimetMessage(HWND owner, const std::wstring& text) {
  if (const MessageHook& hook = Hook()) {
    hook(owner, text);
    return;
  }
  const std::wstring title = platform::widen(kProgramTitle);
  ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK);
}

MessageHook SetMessageHook(MessageHook hook) { return std::exchange(Hook(), std::move(hook)); }

}  // namespace setup
