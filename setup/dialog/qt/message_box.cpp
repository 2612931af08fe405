/*
 * Routes a message either to a replaceable hook or to a modal box. The hook lives in one
 * function-local static that SetMessageHook swaps and ShowLorimetMessage tests on each call, so a
 * change takes effect with the next message.
 */
#include "setup/dialog/qt/message_box.h"

#include <QMessageBox>
#include <utility>

namespace setup {
namespace {
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}
}  // namespace

void ShowMessageBox(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);  // texts may quote the device's own words: never markup
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

void ShowLorimetMessage(QWidget* owner, const QString& text) {
  if (const MessageHook& hook = Hook()) hook(owner, text);
  else ShowMessageBox(owner, text);
}

MessageHook SetMessageHook(MessageHook hook) { return std::exchange(Hook(), std::move(hook)); }

}  // namespace setup
