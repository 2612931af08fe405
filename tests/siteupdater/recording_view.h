// A view of the window core that records what the core asks of it, answers its questions from a
// script, and delivers the site core's events on the test's thread when the test waits for them,
// as a window's event loop would (Wake may come from any thread; delivery happens only here).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "siteupdater/window_core.h"

namespace siteupdater_test {

class RecordingView : public siteupdater::SiteWindowView {
 public:
  struct Message {
    siteupdater::MessageKind kind;
    std::string text;
  };
  std::vector<Message> messages;
  std::vector<std::string> notes;
  std::vector<std::string> questions;
  std::vector<std::string> password_questions;
  std::deque<bool> answers;           // Ask(); none left: no
  std::deque<std::string> passwords;  // AskPassword(); none left: cancelled
  bool password_for_all = false;
  std::vector<siteupdater::WindowSettings> saved_settings;
  int resets = 0, state_changes = 0, close_requests = 0;
  std::optional<int> exit_code;
  // Every row change reported, as [first, last].
  std::vector<std::pair<int, int>> changed;

  siteupdater::SiteWindowCore* core = nullptr;  // set by the test: DeliverEvents goes to it

  void RowsReset() override { ++resets; }
  void RowsInserted(int, int) override {}
  void RowsRemoved(int, int) override {}
  void RowsChanged(int first, int last) override { changed.emplace_back(first, last); }
  void StateChanged() override { ++state_changes; }
  void ShowMessage(siteupdater::MessageKind kind, const std::string& text) override {
    messages.push_back({kind, text});
  }
  void Note(const std::string& text) override { notes.push_back(text); }
  bool Ask(const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<siteupdater::PasswordAnswer> AskPassword(const std::string& what) override {
    password_questions.push_back(what);
    if (passwords.empty()) return std::nullopt;
    siteupdater::PasswordAnswer a{siteupdater::Secret(passwords.front()), password_for_all};
    passwords.pop_front();
    return a;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  }
  void SaveSettings(const siteupdater::WindowSettings& s) override { saved_settings.push_back(s); }
  void CloseWindow() override { ++close_requests; }
  void Exit(int code) override { exit_code = code; }

  // Delivers the core's events as they come, until `done` holds or `bound` passes; false then.
  bool DeliverUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // The wakes counted before the delivery: one that comes during it is not missed.
      long seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = wakes_;
      }
      core->DeliverEvents();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
        lock.unlock();
        core->DeliverEvents();
        return done();
      }
    }
  }

  std::string AllMessages() const {
    std::string all;
    for (const Message& m : messages) all += m.text + "\n";
    for (const std::string& n : notes) all += n + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  long wakes_ = 0;
};

}  // namespace siteupdater_test
