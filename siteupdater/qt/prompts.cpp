/*
 * Asks and tells the person things through Qt's modal dialogs and hands back plain values. Each
 * call returns only when its dialog has closed, but the dialog's own event loop keeps running
 * timers and queued calls, so the window's state can change while a question is open.
 */
#include "siteupdater/qt/prompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace siteupdater {

void Prompts::Message(QWidget* owner, MessageKind kind, const QString& text) {
  const QMessageBox::Icon icon = kind == MessageKind::Error     ? QMessageBox::Critical
                                 : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                : QMessageBox::Information;
  QMessageBox box(icon, QString::fromUtf8(kProgramTitle), text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);  // texts may quote a device's own words: never markup
  box.exec();
}

bool Prompts::Ask(QWidget* owner, const QString& question) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kProgramTitle), question, QMessageBox::Yes | QMessageBox::No,
                  owner);
  box.setTextFormat(Qt::PlainText);
  // Pressing Enter at once answers No; closing the box without a choice counts as No too.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<PasswordAnswer> Prompts::Password(QWidget* owner, const QString& what) {
  QDialog dialog(owner);
  dialog.setWindowTitle(QString::fromUtf8(kProgramTitle));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QStringLiteral("&Password for %1:").arg(what), &dialog);
  label->setTextFormat(Qt::PlainText);
  auto* field = new QLineEdit(&dialog);
  field->setEchoMode(QLineEdit::Password);
  // The buddy gives the label's & its effect: Alt+P moves to the field.
  label->setBuddy(field);
  auto* all = new QCheckBox(QStringLiteral("Use it for &every device still to ask"), &dialog);
  auto* note = new QLabel(QStringLiteral("Kept in memory only while the window is open; never saved."), &dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(field);
  layout->addWidget(all);
  layout->addWidget(note);
  layout->addWidget(buttons);
  // Cancelling gives no answer at all, which differs from accepting with an empty field: that
  // returns an answer holding an empty password.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The check box is only passed on; applying the password to further devices is up to the caller.
  PasswordAnswer answer{Secret(field->text().toStdString()), all->isChecked()};
  // The answer has its own copy by now, so the field need not hold the text until the dialog goes.
  field->clear();
  return answer;
}

QString Prompts::OpenFileName(QWidget* owner, const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(owner, caption, folder, filter);
}

QString Prompts::SaveFileName(QWidget* owner, const QString& caption, const QString& path, const QString& filter) {
  return QFileDialog::getSaveFileName(owner, caption, path, filter);
}

bool Prompts::Run(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

}  // namespace siteupdater
