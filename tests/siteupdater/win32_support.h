// What the Win32 window's tests share: scripted prompts in place of the window's modal boxes and
// file choosers (the window's own dialogs run for real, scripted from inside their modal loops),
// a window over a temporary folder, and waiting on the window's own messages with a bound.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "siteupdater/win32/prompts.h"
#include "siteupdater/win32/resource.h"
#include "siteupdater/win32/site_window.h"

namespace siteupdater_test {

using platform::narrow;
using platform::widen;

// Runs `script` with the modal dialog about to be shown, from inside that dialog's own loop: a
// timer of the thread fires once the loop asks for messages and finds the dialog (the thread's
// dialog that is not the site window; it may not be visible yet).
class InsideModal {
 public:
  static void Arm(std::function<void(HWND)> script) {
    script_ = std::move(script);
    ::SetTimer(nullptr, 0, 0, &InsideModal::Fire);
  }

 private:
  static void CALLBACK Fire(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    auto script = std::move(script_);
    script_ = nullptr;
    HWND dialog = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
          wchar_t name[16] = {};
          ::GetClassNameW(window, name, 16);
          if (std::wstring(name) != L"#32770" || ::GetDlgItem(window, IDC_SITE_TABLE)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) ADD_FAILURE() << "no modal dialog came";
    if (script && dialog) script(dialog);
  }
  static inline std::function<void(HWND)> script_;
};

// Answers in place of a person; records what the window said. The window's own dialogs run for
// real, scripted from inside their modal loops.
class ScriptedPrompts : public siteupdater::Prompts {
 public:
  std::vector<std::string> messages;
  std::deque<std::string> file_names;             // none left: cancelled
  std::deque<std::function<void(HWND)>> dialogs;  // fills the dialog and presses a button

  void Message(HWND, siteupdater::MessageKind, const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> questions;
  std::deque<bool> answers;  // Ask(); none left: no
  bool Ask(HWND, const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::string OpenFileName(HWND, const wchar_t*, const std::string&, const wchar_t*) override { return NextFile(); }
  std::string SaveFileName(HWND, const wchar_t*, const std::string&, const wchar_t*, const wchar_t*) override {
    return NextFile();
  }
  bool Run(HWND owner, int template_id, DLGPROC procedure, LPARAM state) override {
    if (dialogs.empty()) {
      ADD_FAILURE() << "a dialog nobody expected: template " << template_id;
      return false;
    }
    InsideModal::Arm(std::move(dialogs.front()));
    dialogs.pop_front();
    return Prompts::Run(owner, template_id, procedure, state);
  }

 private:
  std::string NextFile() {
    if (file_names.empty()) return {};
    std::string f = file_names.front();
    file_names.pop_front();
    return f;
  }
};

inline std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

// Answers the thread's messages (the window's keys as its own loop gives them) until `done`
// holds or `bound` has passed; whether it holds.
inline bool PumpUntil(siteupdater::SiteWindow* window, const std::function<bool()>& done,
                      std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // the window is gone: its loop would end here
      if (window && window->PreTranslate(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (L"siteupdater-view-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            widen(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
    prompts_ = std::make_shared<ScriptedPrompts>();
    window_ = std::make_unique<siteupdater::SiteWindow>(::GetModuleHandleW(nullptr), Path(L"settings.ini"), prompts_);
    ASSERT_TRUE(window_->Create(SW_SHOWNOACTIVATE));
  }
  void TearDown() override {
    window_.reset();
    // A window closed in the test has ended the thread's message loop: the next test's starts anew.
    MSG quit;
    ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::wstring& name) const { return narrow((dir_ / name).wstring()); }

  // Opens a site file of these rows through the window's Open command.
  void OpenSite(const std::vector<std::string>& rows) {
    const std::string path = Path(L"site.csv");
    {
      std::ofstream f(dir_ / L"site.csv", std::ios::binary);
      f << "url,user,password\n";
      for (const std::string& r : rows) f << r << "\n";
    }
    prompts_->file_names.push_back(path);
    ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_OPEN, 0);
  }

  std::string ListText(int position, siteupdater::Column column) const {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = static_cast<int>(column);
    item.pszText = text;
    item.cchTextMax = 512;
    ::SendMessageW(window_->Table(), LVM_GETITEMTEXTW, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item));
    return narrow(text);
  }

  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    return PumpUntil(window_.get(), done, bound);
  }

  std::filesystem::path dir_;
  std::shared_ptr<ScriptedPrompts> prompts_;
  std::unique_ptr<siteupdater::SiteWindow> window_;
};

}  // namespace siteupdater_test
