// What the Win32 window adds over its core, as a Windows program under wine: the template read
// back from the running window (the list view, its columns, the log, the status bar, the menu),
// the controls following the window's size, a site file opened through the window with its cells
// asked from the core and sorted by a column, and the real password and checked dialogs run
// modally from their templates, scripted from inside their modal loops.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/wide_text.h"
#include "siteupdater/win32/dialogs.h"
#include "siteupdater/win32/prompts.h"
#include "siteupdater/win32/resource.h"
#include "siteupdater/win32/site_window.h"
#include "tests/common/window_manifest.h"
#include "tests/siteupdater/win32_support.h"

namespace {

using platform::narrow;
using siteupdater::Column;
using siteupdater::SiteWindow;
using siteupdater_test::InsideModal;
using siteupdater_test::TextOf;

RECT RectIn(HWND parent, HWND child) {
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class Win32View : public siteupdater_test::Win32Window {};

TEST_F(Win32View, TheWindowIsItsTemplateWithTheCoresColumns) {
  const HWND window = window_->Handle();
  EXPECT_TRUE(::GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) << "resizable";
  EXPECT_EQ(TextOf(window), L"New site - Site updater") << "the core's title";

  const HWND table = window_->Table();
  ASSERT_EQ(table, ::GetDlgItem(window, IDC_SITE_TABLE));
  const LONG style = ::GetWindowLongW(table, GWL_STYLE);
  EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_TRUE(style & LVS_OWNERDATA) << "the rows stay in the core";
  const HWND header = ListView_GetHeader(table);
  ASSERT_EQ(Header_GetItemCount(header), siteupdater::kColumnCount);
  for (int c = 0; c < siteupdater::kColumnCount; ++c) {
    wchar_t title[64] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = title;
    item.cchTextMax = 64;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(narrow(title), siteupdater::column_title(static_cast<Column>(c))) << "column " << c;
  }

  EXPECT_TRUE(::GetWindowLongW(window_->LogView(), GWL_STYLE) & ES_READONLY);
  wchar_t class_name[64] = {};
  ::GetClassNameW(window_->StatusBar(), class_name, 64);
  EXPECT_STREQ(class_name, STATUSCLASSNAMEW);

  // Every action is a menu command; View starts with "Sort by", one entry per column.
  const HMENU menu = ::GetMenu(window);
  ASSERT_NE(menu, nullptr);
  for (int command :
       {IDM_OPEN, IDM_SAVE, IDM_SAVE_AS, IDM_SAVE_REPORT, IDM_QUIT, IDM_ADD, IDM_EDIT, IDM_REMOVE, IDM_PASTE, IDM_FIND,
        IDM_SELECT_ALL, IDM_LOGIN, IDM_FIRMWARE, IDM_OPTIONS, IDM_CHECK, IDM_UPDATE_SELECTED, IDM_UPDATE_ALL, IDM_STOP})
    EXPECT_NE(::GetMenuState(menu, command, MF_BYCOMMAND), static_cast<UINT>(-1)) << "command " << command;
  const HMENU sort = ::GetSubMenu(::GetSubMenu(menu, 3), 0);
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(::GetMenuItemCount(sort), siteupdater::kColumnCount);
  // With nothing open, nothing can be run or stopped.
  EXPECT_TRUE(::GetMenuState(menu, IDM_UPDATE_ALL, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_TRUE(::GetMenuState(menu, IDM_STOP, MF_BYCOMMAND) & MF_GRAYED);
}

// The window programs' application manifest, as the running program got it from its resources.
TEST_F(Win32View, TheManifestGivesCommonControls6PerMonitorDpiAndUtf8) {
  EXPECT_EQ(window_manifest_test::WhatTheManifestDidNotGive(), "");
}

TEST_F(Win32View, TheControlsFollowTheWindowsSize) {
  const HWND window = window_->Handle();
  const auto measure = [&] {
    RECT client;
    ::GetClientRect(window, &client);
    return std::tuple{client, RectIn(window, window_->Table()), RectIn(window, window_->LogView()),
                      RectIn(window, window_->StatusBar())};
  };
  for (const SIZE size : {SIZE{900, 640}, SIZE{1300, 900}}) {
    ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    const auto [client, table, log, status] = measure();
    EXPECT_EQ(status.bottom, client.bottom) << size.cx;
    EXPECT_EQ(status.right, client.right) << size.cx;
    EXPECT_LT(table.bottom, log.top) << "the log under the table";
    EXPECT_LT(log.bottom, status.top) << "the status bar under the log";
    EXPECT_EQ(client.right - table.right, table.left) << "the table spans the width";
  }
  // Made small, nothing goes below the least size the window keeps.
  ::SetWindowPos(window, nullptr, 0, 0, 50, 50, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  const auto [client, table, log, status] = measure();
  EXPECT_GT(table.bottom - table.top, 0);
  EXPECT_LE(log.bottom, status.top);
}

TEST_F(Win32View, ASiteFileShowsTheCoresCellsSortedByAColumn) {
  OpenSite({"http://10.1.2.7/,admin,prompt", "http://10.1.2.30/,admin,prompt", "http://10.1.2,admin",
            "http://10.1.2.5/,operator,prompt"});
  ASSERT_EQ(prompts_->messages.size(), 1u) << "the unreadable row is named";
  EXPECT_NE(prompts_->messages[0].find("line 4"), std::string::npos) << prompts_->messages[0];
  ASSERT_EQ(ListView_GetItemCount(window_->Table()), 3) << "the other rows open";
  for (int row = 0; row < 3; ++row)
    for (Column c : {Column::Number, Column::Address, Column::Result})
      EXPECT_EQ(ListText(row, c), window_->Core().CellText(row, c));

  // By address, then again for descending; the selection follows its rows.
  window_->SelectRows({1});
  ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_SORT_FIRST + static_cast<int>(Column::Address), 0);
  EXPECT_EQ(ListText(0, Column::Address), "http://10.1.2.30/") << "as text: '3' before '5' and '7'";
  ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_SORT_FIRST + static_cast<int>(Column::Address), 0);
  EXPECT_EQ(ListText(0, Column::Address), "http://10.1.2.7/");
  EXPECT_EQ(window_->SelectedRows(), std::vector<int>{1});
  EXPECT_NE(TextOf(window_->Handle()).find(L"site.csv"), std::wstring::npos) << "the title names the file";
}

TEST_F(Win32View, ThePasswordIsTypedInAFieldThatHidesItAndIsWipedFromIt) {
  siteupdater::Prompts real;
  HWND field = nullptr;
  std::wstring label;
  InsideModal::Arm([&](HWND dialog) {
    field = ::GetDlgItem(dialog, IDC_PASSWORD_FIELD);
    label = TextOf(::GetDlgItem(dialog, IDC_PASSWORD_LABEL));
    EXPECT_TRUE(::GetWindowLongW(field, GWL_STYLE) & ES_PASSWORD);
    ::SetWindowTextW(field, L"Pw-\uc554\ud638-7");
    ::CheckDlgButton(dialog, IDC_PASSWORD_ALL, BST_CHECKED);
    ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(::GetWindowTextLengthW(field), 0) << "nothing of it stays in the field";
  });
  const auto answer = real.Password(window_->Handle(), "admin at http://10.1.2.3/?a&b");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->password.reveal(), "Pw-\xec\x95\x94\xed\x98\xb8-7") << "as typed, in UTF-8";
  EXPECT_TRUE(answer->for_all);
  EXPECT_EQ(label, L"&Password for admin at http://10.1.2.3/?a&&b:") << "the device's '&' shows as it is";

  InsideModal::Arm([](HWND dialog) { ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_FALSE(real.Password(window_->Handle(), "admin at http://10.1.2.3/"));
}

// A checked dialog keeps OK closed while a field is wrong, says why, and takes the values once
// they are good.
TEST_F(Win32View, TheOptionsDialogChecksWhatIsTypedAsItIsTyped) {
  siteupdater::OptionsDialog dialog(siteupdater::RunOptions{});
  std::vector<std::wstring> problems;
  prompts_->dialogs.push_back([&](HWND d) {
    const HWND ok = ::GetDlgItem(d, IDOK);
    ::SetDlgItemTextW(d, IDC_OPTIONS_PARALLEL, L"65");
    problems.push_back(TextOf(::GetDlgItem(d, IDC_PROBLEM)));
    EXPECT_FALSE(::IsWindowEnabled(ok)) << "65 jobs at once are more than a run takes";
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);  // Enter on a closed OK does nothing
    EXPECT_TRUE(::IsWindow(d));
    ::SetDlgItemTextW(d, IDC_OPTIONS_PARALLEL, L"8");
    ::CheckDlgButton(d, IDC_OPTIONS_SKIP, BST_CHECKED);
    ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_OPTIONS_SKIP, BN_CLICKED), 0);
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d, IDC_OPTIONS_SKIP_AT))) << "the version follows its box";
    ::SetDlgItemTextW(d, IDC_OPTIONS_SKIP_AT, L"700");
    problems.push_back(TextOf(::GetDlgItem(d, IDC_PROBLEM)));
    EXPECT_TRUE(::IsWindowEnabled(ok));
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(dialog.Run(*prompts_, window_->Handle()));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_FALSE(problems[0].empty());
  EXPECT_TRUE(problems[1].empty());
  EXPECT_EQ(dialog.Result().parallel, 8);
  EXPECT_EQ(dialog.Result().skip_at_least, 700);
}

}  // namespace
