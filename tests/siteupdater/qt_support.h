// What the Qt window's tests share: the application object on the offscreen platform, scripted
// prompts in place of the window's modal boxes, dialogs and file choosers, and waiting on the
// window's own events with a bound.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "siteupdater/qt/prompts.h"

namespace siteupdater_test {

// The one application object of the program: created before the first test.
QApplication& App();

// Answers in place of a person; records what the window said.
class ScriptedPrompts : public siteupdater::Prompts {
 public:
  struct Message {
    siteupdater::MessageKind kind;
    QString text;
  };
  std::vector<Message> messages;
  std::vector<QString> questions;
  std::vector<QString> password_questions;

  std::deque<bool> answers;       // Ask(); none left: no
  std::deque<QString> passwords;  // Password(); none left: cancelled
  bool password_for_all = false;
  std::deque<QString> file_names;                     // Open/SaveFileName(); none left: cancelled
  std::deque<std::function<bool(QDialog&)>> dialogs;  // Run(): fills the dialog, true to accept

  void Message(QWidget*, siteupdater::MessageKind kind, const QString& text) override {
    messages.push_back({kind, text});
  }
  bool Ask(QWidget*, const QString& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<siteupdater::PasswordAnswer> Password(QWidget*, const QString& what) override {
    password_questions.push_back(what);
    if (passwords.empty()) return std::nullopt;
    siteupdater::PasswordAnswer a{siteupdater::Secret(passwords.front().toStdString()), password_for_all};
    passwords.pop_front();
    return a;
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return NextFile(); }
  QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return NextFile(); }
  bool Run(QDialog& dialog) override {
    if (dialogs.empty()) {
      ADD_FAILURE() << "a dialog nobody expected: " << dialog.windowTitle().toStdString();
      return false;
    }
    auto fill = std::move(dialogs.front());
    dialogs.pop_front();
    return fill(dialog);
  }

  std::string AllMessages() const {
    std::string all;
    for (const auto& m : messages) all += m.text.toStdString() + "\n";
    return all;
  }

 private:
  QString NextFile() {
    if (file_names.empty()) return {};
    QString f = file_names.front();
    file_names.pop_front();
    return f;
  }
};

// Runs the window's event loop until `done` holds, at most `bound`; false when it did not.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace siteupdater_test
