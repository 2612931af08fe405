// The dialog as CLorimetDlgCore sees it, without a toolkit: every control of template 102 with
// its text, enabled and shown state, starting as the template describes it, and a record of what
// the core did that a toolkit would show: the messages (and whether the wait cursor showed with
// each), the wait cursor, the controls painted at once, the end of the dialog.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "setup/dialog/dialog_core.h"
#include "setup/dialog/dialog_template.h"

namespace dialog_test {

struct RecordingDialogView : setup::CDialogView {
  struct Control {
    std::string text;
    bool enabled = true;
    bool shown = true;
  };
  struct Message {
    std::string text;
    bool waitCursor;  // the wait cursor showed while the box did
  };
  struct Painted {
    int id;
    std::string text;  // the control's text when it was painted
    bool waitCursor;
  };

  RecordingDialogView() {
    for (const setup::TemplateControl& c : setup::LorimetTemplate().controls)
      if (c.id != setup::kNoControlId) controls[c.id] = {c.caption, c.enabled, true};
  }

  // setup::CDialogView
  std::string ItemText(int id) const override { return Known(id) ? controls.at(id).text : std::string(); }
  void SetItemText(int id, std::string_view text) override {
    if (Known(id)) controls[id].text = text;
  }
  void EnableItem(int id, bool enabled) override {
    if (Known(id)) controls[id].enabled = enabled;
  }
  void ShowItem(int id, bool shown) override {
    if (Known(id)) controls[id].shown = shown;
  }
  void UpdateItemNow(int id) override {
    if (Known(id)) painted.push_back({id, controls[id].text, waitCursor});
  }
  void ShowMessage(std::string_view text) override { messages.push_back({std::string(text), waitCursor}); }
  void SetWaitCursor(bool on) override {
    EXPECT_NE(on, waitCursor) << "the wait cursor was set to the state it had";
    waitCursor = on;
  }
  void EndDialog() override { ++ended; }

  // The texts of the messages since the last Clear().
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Message& m : messages) texts.push_back(m.text);
    return texts;
  }
  void Clear() {
    messages.clear();
    painted.clear();
  }

  std::map<int, Control> controls;
  std::vector<Message> messages;
  std::vector<Painted> painted;
  bool waitCursor = false;
  int ended = 0;

 private:
  // A control the template does not have is a fault of the core.
  bool Known(int id) const {
    const bool known = controls.count(id) != 0;
    EXPECT_TRUE(known) << "the core addressed control " << id << ", which template 102 does not have";
    return known;
  }
};

}  // namespace dialog_test
