// What the native view adds to the dialog's core (whose behaviour dialog_behaviour_tests covers),
// as a Windows program under wine: the template read back from the running dialog against its
// one description; each template id reaching its own control, with UTF-8 texts turned into
// UTF-16 and back; each button's click, Enter, Escape and the close box reaching the core; the
// message box (titled "Lorimet", OK only, owned by the dialog); the wait cursor; the modal run
// and its end; the program's start. One flow against the simulated device (devsim-host) saves a
// screenshot of the connected dialog in the test's working folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <devsim/device_sim.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "platform/wide_text.h"
#include "setup/dialog/dialog_template.h"
#include "setup/dialog/win32/lorimet_app.h"
#include "setup/dialog/win32/lorimet_dlg.h"
#include "setup/dialog/win32/lorimet_settings.h"
#include "setup/dialog/win32/message_box.h"
#include "tests/common/window_manifest.h"
#include "tests/setup/channel/loopback_peer.h"
#include "tests/setup/channel/scripted_texts.h"

using setup::CLorimetDlg;
using setup::ControlKind;
using namespace std::chrono_literals;

namespace {

using WTexts = std::vector<std::wstring>;

HCURSOR WaitCursor() { return ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)); }

// Records every message instead of showing a box, with its owner and whether the wait cursor
// showed with it.
class MessageRecorder {
 public:
  MessageRecorder()
      : m_previous(setup::SetMessageHook([this](HWND owner, const std::wstring& text) {
          m_texts.push_back(text);
          m_owners.push_back(owner);
          m_waitCursor.push_back(::GetCursor() == WaitCursor());
        })) {}
  ~MessageRecorder() { setup::SetMessageHook(std::move(m_previous)); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const WTexts& texts() const { return m_texts; }
  const std::vector<HWND>& owners() const { return m_owners; }
  bool anyWithWaitCursor() const {
    for (bool w : m_waitCursor)
      if (w) return true;
    return false;
  }
  void clear() {
    m_texts.clear();
    m_owners.clear();
    m_waitCursor.clear();
  }

 private:
  WTexts m_texts;
  std::vector<HWND> m_owners;
  std::vector<bool> m_waitCursor;
  setup::MessageHook m_previous;
};

std::wstring WindowText(HWND w) {
  wchar_t text[512] = {};
  ::GetWindowTextW(w, text, 512);
  return text;
}

std::wstring ClassName(HWND w) {
  wchar_t name[64] = {};
  ::GetClassNameW(w, name, 64);
  return name;
}

std::wstring Wide(const char* utf8) { return platform::widen(utf8); }

// Handles whatever is waiting in this thread's queue (posted commands, paints).
void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The window's client area as it shows, as a 24-bit BMP file in the working folder. (Under Xvfb
// no window manager draws the frame.)
bool SaveScreenshot(HWND w, const char* path) {
  RECT r;
  ::GetClientRect(w, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file keeps its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    HDC window = ::GetDC(w);
    ok = ::BitBlt(dc, 0, 0, width, height, window, 0, 0, SRCCOPY) != FALSE;
    ::ReleaseDC(w, window);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD image = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + image;
    if (FILE* f = std::fopen(path, "wb")) {
      ok = ok && std::fwrite(&file, sizeof file, 1, f) == 1 &&
           std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 && std::fwrite(bits, 1, image, f) == image;
      ok = std::fclose(f) == 0 && ok;
    } else {
      ok = false;
    }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

class NativeView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0);
    Open();
  }
  void TearDown() override {
    m_dlg.reset();
    platform::SocketLayer::stop();
  }

  void Open(setup::ChannelSettings settings = {}) {
    m_dlg = std::make_unique<CLorimetDlg>(settings);
    ASSERT_NE(m_dlg->Create(), nullptr) << "template 102 did not load";
    Pump();
  }

  HWND Item(int id) const { return m_dlg->GetDlgItem(id); }
  std::wstring Text(int id) const { return WindowText(Item(id)); }
  bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
  setup::CDialogView& View() { return *m_dlg; }

  void Type(int id, const std::string& text) {
    ASSERT_TRUE(Enabled(id)) << "edit " << id << " is disabled";
    ASSERT_TRUE(::SetWindowTextW(Item(id), platform::widen(text).c_str()));
  }
  // A click as the button makes it: pressed and released over the button.
  void Click(int id) {
    ASSERT_TRUE(Enabled(id)) << "button " << id << " is disabled";
    ::SendMessageW(Item(id), BM_CLICK, 0, 0);
    Pump();
  }
  // A key as the modal loop hands it to the dialog manager.
  bool Key(int id, WPARAM key) {
    MSG msg{};
    msg.hwnd = Item(id);
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    const bool handled = ::IsDialogMessageW(m_dlg->GetSafeHwnd(), &msg) != FALSE;
    Pump();
    return handled;
  }

  // A dialog of its own, connected to a scripted device that reports its settings; its window.
  HWND ConnectedToScriptedDevice() {
    using setup_test::Step;
    m_device = std::make_unique<setup_test::LoopbackPeer>(std::vector<setup_test::ConnectionScript>{
        {Step::reply(setup_test::texts::kDescribeOk), Step::reply(setup_test::texts::kGetUnregistered)}});
    Open();
    Type(1000, "127.0.0.1");
    Type(1001, m_device->port_text());
    Click(1002);
    EXPECT_TRUE(m_dlg->Channel().IsOpen()) << "not connected to the scripted device";
    return m_dlg->GetSafeHwnd();
  }

  MessageRecorder m_messages;
  std::unique_ptr<setup_test::LoopbackPeer> m_device;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

// ---- the template ----

const char* Kind(HWND w) {
  const std::wstring cls = ClassName(w);
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  if (cls == L"Edit") return "edit";
  if (cls == L"Static") return "label";
  if (cls == L"Button") return (style & BS_TYPEMASK) == BS_GROUPBOX ? "group" : "push";
  return "other";
}

const char* Kind(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: return "push";
    case ControlKind::Edit: return "edit";
    case ControlKind::GroupBox: return "group";
    case ControlKind::Label: return "label";
  }
  return "";
}

// The styles the description names, as the running control shows them.
unsigned Styles(HWND w, ControlKind kind) {
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  unsigned styles = setup::kPlain;
  if (kind == ControlKind::Edit) {
    // An edit draws the template's border as a sunken client edge.
    if ((style & WS_BORDER) || (::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) styles |= setup::kBordered;
    if (style & ES_AUTOHSCROLL) styles |= setup::kScrollsSideways;
    if ((style & (ES_CENTER | ES_RIGHT)) == ES_CENTER) styles |= setup::kTextCentred;
  }
  if (kind == ControlKind::Label) {
    if ((style & SS_TYPEMASK) == SS_CENTER) styles |= setup::kTextCentred;
    if (style & SS_CENTERIMAGE) styles |= setup::kTextCentredVertically;
    if (style & SS_SUNKEN) styles |= setup::kSunkenEdge;
  }
  return styles;
}

// The window programs' application manifest, as the running program got it from its resources.
TEST_F(NativeView, TheManifestGivesCommonControls6PerMonitorDpiAndUtf8) {
  EXPECT_EQ(window_manifest_test::WhatTheManifestDidNotGive(), "");
}

TEST_F(NativeView, TemplateReadBackFromTheRunningDialog) {
  const setup::DialogTemplate& t = setup::LorimetTemplate();
  HWND dlg = m_dlg->GetSafeHwnd();
  EXPECT_EQ(WindowText(dlg), Wide(t.title));
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(dlg, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongW(dlg, GWL_EXSTYLE));
  const struct {
    unsigned described;
    bool shown;
  } dialogStyles[] = {
      {setup::kPopup, (style & WS_POPUP) != 0},        {setup::kTitleBar, (style & WS_CAPTION) == WS_CAPTION},
      {setup::kSystemMenu, (style & WS_SYSMENU) != 0}, {setup::kModalFrame, (style & DS_MODALFRAME) != 0},
      {setup::kVisible, (style & WS_VISIBLE) != 0},    {setup::kOwnTaskBarButton, (exStyle & WS_EX_APPWINDOW) != 0}};
  for (const auto& s : dialogStyles) EXPECT_EQ((t.styles & s.described) != 0, s.shown) << std::hex << s.described;

  // The template font, as asked for.
  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dlg, WM_GETFONT, 0, 0)), sizeof font, &font));
  EXPECT_EQ(std::wstring(font.lfFaceName), Wide(t.fontFace));
  HDC dc = ::GetDC(dlg);
  EXPECT_EQ(-font.lfHeight, ::MulDiv(t.fontPointSize, ::GetDeviceCaps(dc, LOGPIXELSY), 72)) << "points";
  ::ReleaseDC(dlg, dc);

  RECT size{0, 0, t.width, t.height};
  ASSERT_TRUE(::MapDialogRect(dlg, &size));
  RECT client;
  ::GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  // Every control in tab order, with its id, kind, caption, place in dialog units, styles and
  // state once the dialog is open.
  std::size_t i = 0;
  for (HWND w = ::GetWindow(dlg, GW_CHILD); w != nullptr; w = ::GetWindow(w, GW_HWNDNEXT), ++i) {
    ASSERT_LT(i, t.controls.size()) << "more controls than the template has";
    const setup::TemplateControl& c = t.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(c.id) + ")");
    EXPECT_EQ(static_cast<int>(static_cast<short>(::GetDlgCtrlID(w))), c.id);
    EXPECT_STREQ(Kind(w), Kind(c.kind));
    EXPECT_EQ(WindowText(w), Wide(c.startText ? c.startText : c.caption));
    // The dialog manager maps the place and the size each on its own.
    RECT expected{c.place.x, c.place.y, c.place.width, c.place.height};
    ::MapDialogRect(dlg, &expected);
    RECT actual;
    ::GetWindowRect(w, &actual);
    ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right) << "width";
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << "height";
    EXPECT_EQ(Styles(w, c.kind), c.styles);
    EXPECT_EQ(::IsWindowEnabled(w) != FALSE, c.enabled);
    EXPECT_EQ(::IsWindowVisible(w) != FALSE, c.shown);
  }
  EXPECT_EQ(i, t.controls.size());

  // The icon, large and small, and as the drag icon; string 103 in the program.
  EXPECT_NE(::SendMessageW(dlg, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(dlg, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dlg, WM_QUERYDRAGICON, 0, 0)), m_dlg->Icon());
  wchar_t text[128] = {};
  ASSERT_GT(::LoadStringW(::GetModuleHandleW(nullptr), 103, text, 128), 0);
  EXPECT_EQ(std::wstring(text), L"Windows sockets initialization failed.");
}

// ---- the core's view ----

// Each template id addresses its own control, and texts cross as UTF-8 on one side and UTF-16
// on the other.
TEST_F(NativeView, EveryIdReachesItsOwnControl) {
  const char* text = "설정 않됨 · ID";
  const std::wstring wide = L"\uC124\uC815 \uC54A\uB428 \u00B7 ID";
  for (const setup::TemplateControl& c : setup::LorimetTemplate().controls) {
    if (c.id == setup::kNoControlId) continue;
    SCOPED_TRACE(c.id);
    ASSERT_NE(Item(c.id), nullptr);
    View().SetItemText(c.id, text);
    EXPECT_EQ(Text(c.id), wide);
    EXPECT_EQ(View().ItemText(c.id), text);
    View().EnableItem(c.id, !c.enabled);
    EXPECT_EQ(Enabled(c.id), !c.enabled);
    View().EnableItem(c.id, c.enabled);
    View().ShowItem(c.id, !c.shown);
    EXPECT_EQ(::IsWindowVisible(Item(c.id)) != FALSE, !c.shown);
    View().ShowItem(c.id, c.shown);
    for (const setup::TemplateControl& other : setup::LorimetTemplate().controls)
      if (other.id != c.id && other.id != setup::kNoControlId) {
        EXPECT_NE(Text(other.id), wide) << "control " << other.id << " took the text of " << c.id;
        EXPECT_EQ(Enabled(other.id), other.enabled) << other.id;
      }
    View().SetItemText(c.id, c.startText ? c.startText : c.caption);
  }
  // A long text is read whole, to its last character.
  const std::string longText(600, 'x');
  View().SetItemText(1000, longText + "\xEC\x9D\xB4");
  EXPECT_EQ(View().ItemText(1000), longText + "\xEC\x9D\xB4");
}

TEST_F(NativeView, ClicksReachTheirHandlers) {
  struct Case {
    int id;
    WTexts messages;
  };
  const std::vector<Case> cases = {
      {1002, {L"\uC8FC\uC18C \uB610\uB294 \uD3EC\uD2B8 \uBC88\uD638\uB97C \uC785\uB825\uD558\uC2ED\uC2DC\uC624."}},
      {1005, {L"Empty ID."}},
      {1006, {L"Cannot send SETUP command"}},  // not connected
      {1010, {L"Enter the Http Port."}},
      {1, {}},  // the OK command does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    m_messages.clear();
    View().EnableItem(c.id, true);
    View().ShowItem(c.id, true);
    Click(c.id);
    EXPECT_EQ(m_messages.texts(), c.messages);
    for (HWND owner : m_messages.owners()) EXPECT_EQ(owner, m_dlg->GetSafeHwnd()) << "the dialog owns its boxes";
    EXPECT_FALSE(m_dlg->Ended());
  }
  HWND dlg = m_dlg->GetSafeHwnd();
  Click(2);  // Close
  EXPECT_TRUE(m_dlg->Ended());
  EXPECT_FALSE(::IsWindow(dlg));
}

TEST_F(NativeView, EnterInAnEditDoesNothing) {
  for (int id : {1000, 1001}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(Key(id, VK_RETURN)) << "the dialog manager takes Enter";
  }
  EXPECT_FALSE(m_dlg->Ended());
  EXPECT_TRUE(::IsWindowVisible(m_dlg->GetSafeHwnd()));
  EXPECT_TRUE(m_messages.texts().empty()) << "no connect was tried";
}

// Close, Escape and the close box all reach the core's Cancel: the connection closes with the
// dialog.
TEST_F(NativeView, ClosingWhileConnectedClosesTheConnection) {
  struct Way {
    const char* name;
    std::function<void(HWND)> close;
  };
  const Way ways[] = {{"Close", [&](HWND) { Click(2); }},
                      {"Escape", [&](HWND) { Key(1000, VK_ESCAPE); }},
                      {"close box", [](HWND dlg) { ::SendMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    HWND dlg = nullptr;
    ASSERT_NO_FATAL_FAILURE(dlg = ConnectedToScriptedDevice());
    way.close(dlg);
    Pump();  // the close box's command comes posted
    EXPECT_TRUE(m_dlg->Ended() && !::IsWindow(dlg)) << "the dialog ended";
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
  }
  EXPECT_TRUE(m_messages.texts().empty());
}

TEST_F(NativeView, WaitCursorShowsAndGoes) {
  HWND dlg = m_dlg->GetSafeHwnd();
  const auto setCursor = [&] { return ::SendMessageW(dlg, WM_SETCURSOR, reinterpret_cast<WPARAM>(dlg), HTCLIENT); };
  View().SetWaitCursor(true);
  EXPECT_EQ(::GetCursor(), WaitCursor());
  EXPECT_EQ(setCursor(), TRUE) << "the dialog keeps the wait cursor while busy";
  EXPECT_EQ(::GetCursor(), WaitCursor());
  View().SetWaitCursor(false);
  EXPECT_NE(::GetCursor(), WaitCursor());
  setCursor();
  EXPECT_NE(::GetCursor(), WaitCursor()) << "the window's own cursor again";
}

// The core renames the connect button and then blocks on the network: what is still to paint must
// be painted before that, not when the message loop next runs. (wine's button paints a new caption
// at once; the rest of the button, invalidated here, is what a control that waits would leave.)
TEST_F(NativeView, AnItemUpdatedNowHasNothingLeftToPaint) {
  HWND button = Item(1002);
  ASSERT_TRUE(::IsWindowVisible(button));
  View().SetItemText(1002, "Disconnect");
  ::InvalidateRect(button, nullptr, TRUE);
  ASSERT_TRUE(::GetUpdateRect(button, nullptr, FALSE)) << "nothing left to paint: the check below would prove nothing";
  View().UpdateItemNow(1002);
  EXPECT_FALSE(::GetUpdateRect(button, nullptr, FALSE)) << "the new caption waits for the message loop";
}

TEST_F(NativeView, MessagesGoToTheDialogsBoxAsUtf16) {
  View().ShowMessage("주소 또는 포트 번호를 입력하십시오.");
  // Bytes of a device that are not UTF-8 are converted as platform/wide_text.h says (its own
  // test shows how); the box shows what the helper gives.
  View().ShowMessage("answered \"451 \xC6\xC4\"");
  EXPECT_EQ(m_messages.texts(),
            (WTexts{L"\uC8FC\uC18C \uB610\uB294 \uD3EC\uD2B8 \uBC88\uD638\uB97C \uC785\uB825\uD558\uC2ED\uC2DC\uC624.",
                    platform::widen("answered \"451 \xC6\xC4\"")}));
  EXPECT_EQ(m_messages.owners(), (std::vector<HWND>{m_dlg->GetSafeHwnd(), m_dlg->GetSafeHwnd()}));
}

// The real box: found on this thread while it runs, read, and closed with its OK button.
struct BoxSeen {
  HWND owner = nullptr;
  bool found = false;
  std::wstring title;
  WTexts buttons;
  bool showsText = false;
  std::wstring text;
};
BoxSeen* g_box = nullptr;

BOOL CALLBACK InspectBox(HWND w, LPARAM) {
  if (ClassName(w) != L"#32770" || ::GetWindow(w, GW_OWNER) != g_box->owner) return TRUE;
  g_box->found = true;
  g_box->title = WindowText(w);
  for (HWND child = ::GetWindow(w, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) == L"Button") g_box->buttons.push_back(WindowText(child));
    if (ClassName(child) == L"Static" && WindowText(child) == g_box->text) g_box->showsText = true;
  }
  ::PostMessageW(w, WM_COMMAND, IDOK, 0);
  return FALSE;
}

void CALLBACK FindBox(HWND, UINT, UINT_PTR timer, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), &InspectBox, 0);
  if (g_box->found) ::KillTimer(nullptr, timer);
}

TEST_F(NativeView, MessageBoxIsTitledLorimetWithOkOnly) {
  const setup::MessageHook none = setup::SetMessageHook({});  // the real box
  BoxSeen seen;
  seen.owner = m_dlg->GetSafeHwnd();
  seen.text = L"\uC124\uC815 \uC54A\uB428";
  g_box = &seen;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &FindBox);
  ASSERT_NE(timer, 0u);
  setup::ShowLorimetMessage(seen.owner, seen.text);
  ::KillTimer(nullptr, timer);
  g_box = nullptr;
  setup::SetMessageHook(none);
  ASSERT_TRUE(seen.found) << "no box owned by the dialog";
  EXPECT_EQ(seen.title, L"Lorimet");
  EXPECT_EQ(seen.buttons, WTexts{L"OK"});
  EXPECT_TRUE(seen.showsText);
}

// The modal run: a thread timer hands Enter and then Escape to the first edit once the modal
// loop is running; Enter leaves the dialog open, Escape ends DialogBoxParam.
CLorimetDlg* g_modal = nullptr;
void CALLBACK PressKeys(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  HWND edit = g_modal->GetDlgItem(1000);
  ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(NativeView, ModalRunEndsWithEscapeNotEnter) {
  CLorimetDlg dlg{setup::ChannelSettings{}};
  g_modal = &dlg;
  ASSERT_NE(::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &PressKeys), 0u);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(dlg.Ended());
  EXPECT_TRUE(m_messages.texts().empty());
  g_modal = nullptr;
}

// ---- one flow against the simulated device ----

// Notes whether the wait cursor showed when the connect button was given the caption
// "Disconnect": the connection is made then, and the exchanges still hold the thread.
bool g_waitAtDisconnectCaption = false;
LRESULT CALLBACK WatchCaption(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_SETTEXT && ::GetDlgCtrlID(call->hwnd) == 1002 &&
      std::wstring(reinterpret_cast<const wchar_t*>(call->lParam)) == L"Disconnect")
    g_waitAtDisconnectCaption = ::GetCursor() == WaitCursor();
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(NativeView, FlowAgainstTheDevice) {
  devsim::DeviceSimConfig cfg;
  cfg.update_port = cfg.upgrade_port = -1;
  devsim::DeviceSim sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;
  HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchCaption, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  g_waitAtDisconnectCaption = false;
  Type(1000, sim.address());
  Type(1001, std::to_string(sim.port(devsim::Service::Rtsp)));
  Click(1002);
  ::UnhookWindowsHookEx(hook);
  EXPECT_TRUE(g_waitAtDisconnectCaption) << "no wait cursor while connecting";
  EXPECT_TRUE(m_messages.texts().empty());
  EXPECT_FALSE(m_messages.anyWithWaitCursor());
  EXPECT_EQ(Text(1007), L"\uC124\uC815 \uC54A\uB428");
  EXPECT_EQ(Text(1008), platform::widen(std::to_string(sim.port(devsim::Service::Http))));
  EXPECT_TRUE(Enabled(1005) && Enabled(1003) && !Enabled(1006));
  EXPECT_NE(::GetCursor(), WaitCursor()) << "the wait cursor was left on";
  ::RedrawWindow(m_dlg->GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Pump();
  EXPECT_TRUE(SaveScreenshot(m_dlg->GetSafeHwnd(), "lorimet-windows-connected.bmp"));

  Click(1002);  // Disconnect
  EXPECT_EQ(Text(1002), L"Connect");
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
}

// ---- the program ----

TEST(NativeApp, RefusedSocketLayerShowsString103AndOpensNoDialog) {
  MessageRecorder messages;
  setup::CLorimetApp app;
  app.SetRequestedSocketVersion(platform::SocketLayer::make_version(1, 0));  // below what the layer offers
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 1);
  EXPECT_EQ(messages.texts(), WTexts{L"Windows sockets initialization failed."});
  EXPECT_EQ(messages.owners(), std::vector<HWND>{nullptr});
  EXPECT_FALSE(platform::SocketLayer::started()) << "the layer is released again";
}

// The program's dialog runs modally: a thread timer finds it once its loop runs and presses
// Escape.
HWND g_programDialog = nullptr;
BOOL CALLBACK FindProgramDialog(HWND w, LPARAM) {
  if (WindowText(w) != L"ZEP DDNS Setting(1,0,0,3)") return TRUE;
  g_programDialog = w;
  return FALSE;
}
void CALLBACK EscapeProgramDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), &FindProgramDialog, 0);
  if (g_programDialog == nullptr) return;
  ::KillTimer(nullptr, timer);
  ::PostMessageW(::GetDlgItem(g_programDialog, 1000), WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST(NativeApp, RunsTheDialogModallyUntilItEnds) {
  MessageRecorder messages;
  setup::CLorimetApp app;
  app.SetSettingsFile("C:\\no such folder\\lorimet.ini");
  g_programDialog = nullptr;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &EscapeProgramDialog);
  ASSERT_NE(timer, 0u);
  EXPECT_FALSE(app.InitInstance());
  ::KillTimer(nullptr, timer);
  EXPECT_NE(g_programDialog, nullptr) << "the dialog ran";
  EXPECT_FALSE(::IsWindow(g_programDialog)) << "and ended with the program's start";
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_FALSE(platform::SocketLayer::started()) << "the layer is released again";
}

TEST(NativeSettings, FileUnderTheUsersApplicationData) {
  wchar_t appData[MAX_PATH] = {};
  ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
  EXPECT_EQ(setup::DefaultSettingsFile(), platform::narrow(appData) + "\\Lorimet\\lorimet.ini");
}

}  // namespace
