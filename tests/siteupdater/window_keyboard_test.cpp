// Every action of the window is reachable without a mouse: each has a shortcut of its own and
// a menu entry, the shortcuts reach the actions, and the tab key reaches every field.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <memory>
#include <set>

#include "siteupdater/qt/site_window.h"
#include "tests/siteupdater/qt_support.h"

namespace {

using siteupdater::SiteWindow;
using siteupdater_test::ScriptedPrompts;

// Each test gets a shown SiteWindow with its settings path in a temporary folder and
// ScriptedPrompts in place of a user's answers. The tests come at the window from three sides:
// they walk the menus and look up actions by name, they send key events and watch what is
// triggered, and they follow the focus chain. Key events and focus depend on the window being
// exposed and activated, which SetUp() does before a test body runs.
class WindowKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before a widget is made, so this call comes before the
    // window.
    siteupdater_test::App();
    ASSERT_TRUE(dir_.isValid());
    prompts_ = std::make_shared<ScriptedPrompts>();
    window_ = std::make_unique<SiteWindow>(dir_.filePath(QStringLiteral("settings.ini")), prompts_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
  }

  // Members are destroyed in reverse order: the window goes first, then the prompts, then the
  // folder with the settings.
  QTemporaryDir dir_;
  std::shared_ptr<ScriptedPrompts> prompts_;
  std::unique_ptr<SiteWindow> window_;
};

TEST_F(WindowKeyboard, EveryActionHasItsOwnShortcutAndAMenuEntry) {
  std::set<QString> in_menus;
  std::vector<QMenu*> menus;
  for (QAction* top : window_->menuBar()->actions())
    if (top->menu()) menus.push_back(top->menu());
  // Submenus are appended while the list is walked, so nested menus are visited too. The loop uses
  // an index because push_back may move the elements and leave iterators dangling.
  for (std::size_t i = 0; i < menus.size(); ++i) {
    EXPECT_TRUE(menus[i]->title().contains(QLatin1Char('&'))) << menus[i]->title().toStdString() << " has no mnemonic";
    for (QAction* a : menus[i]->actions()) {
      if (a->menu()) menus.push_back(a->menu());
      else if (!a->isSeparator()) in_menus.insert(a->objectName());
    }
  }
  std::set<QString> shortcuts;
  for (const char* name : {"open",   "save",           "saveAs",    "saveReport", "quit",       "add",      "edit",
                           "remove", "paste",          "find",      "selectAll",  "login",      "firmware", "options",
                           "check",  "updateSelected", "updateAll", "stop",       "focusTable", "focusLog"}) {
    QAction* action = window_->Action(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->shortcut().isEmpty()) << name << " has no shortcut";
    // insert() gives false in second when another action already has the same key text.
    EXPECT_TRUE(shortcuts.insert(action->shortcut().toString()).second)
        << name << " shares its shortcut " << action->shortcut().toString().toStdString();
    EXPECT_TRUE(in_menus.count(QString::fromLatin1(name))) << name << " is in no menu";
  }
}

TEST_F(WindowKeyboard, ShortcutsReachTheirActions) {
  // Ctrl+O asks for a site file (the scripted chooser cancels); Ins opens the add dialog; Ctrl+P
  // the options dialog.
  int dialogs = 0;
  // The scripts are expected to be used in the order pushed, so Ins must be sent before Ctrl+P
  // below.
  prompts_->dialogs.push_back([&](QDialog& d) {
    ++dialogs;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Add devices"));
    return false;
  });
  prompts_->dialogs.push_back([&](QDialog& d) {
    ++dialogs;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Options"));
    return false;
  });
  int opened = 0;
  QObject::connect(window_->Action("open"), &QAction::triggered, [&] { ++opened; });
  window_->Table()->setFocus();
  QTest::keyClick(window_->Table(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(window_->Table(), Qt::Key_Insert);
  QTest::keyClick(window_->Table(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(dialogs, 2);
  // Each key goes to the view that has the focus at that moment, so the jump is tried in both
  // directions.
  QTest::keyClick(window_->Table(), Qt::Key_2, Qt::AltModifier);
  EXPECT_TRUE(window_->LogView()->hasFocus()) << "Alt+2 goes to the log";
  QTest::keyClick(window_->LogView(), Qt::Key_1, Qt::AltModifier);
  EXPECT_TRUE(window_->Table()->hasFocus()) << "Alt+1 goes to the table";
}

TEST_F(WindowKeyboard, TabReachesTheButtonsTheTableAndTheLog) {
  std::set<QWidget*> reached;
  // focusWidget() is null while no window of the application is active.
  QWidget* first = QApplication::focusWidget();
  ASSERT_NE(first, nullptr);
  QWidget* w = first;
  // The chain is a ring and normally ends back at the first widget; the bound of 50 ends the walk
  // if it does not.
  for (int i = 0; i < 50; ++i) {
    reached.insert(w);
    // The chain also holds widgets that Tab skips, so the walk goes on to the next one whose
    // policy has the TabFocus bit.
    w = w->nextInFocusChain();
    while (w && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
    if (!w || w == first) break;
  }
  EXPECT_TRUE(reached.count(window_->Table()));
  EXPECT_TRUE(reached.count(window_->LogView()));
  int buttons = 0;
  for (QWidget* r : reached)
    if (r->inherits("QPushButton")) ++buttons;
  EXPECT_EQ(buttons, 3) << "firmware, login and options each have a button";
}

}  // namespace
