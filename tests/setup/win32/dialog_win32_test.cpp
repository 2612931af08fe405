// The native dialog, as a Windows program: the template read back from the running dialog,
// every button flow against the simulated device with what the device received, the input
// refusals (nothing sent), the failure paths, Enter and Escape, the modal run and the start-up
// refusal. Messages go through the hook; no test waits on a modal box.
#include <gtest/gtest.h>

#include <windows.h>

#include <devsim/device_sim.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/dialog/win32/lorimet_app.h"
#include "setup/dialog/win32/lorimet_dlg.h"
#include "setup/dialog/win32/lorimet_settings.h"
#include "setup/dialog/win32/message_box.h"
#include "tests/setup/rtsp_journal.h"

using devsim::Service;
using setup::CLorimetDlg;
using namespace std::chrono_literals;

namespace {

using Notes = std::vector<std::string>;
using Texts = std::vector<std::string>;

// OpenDialog puts this into the dialog's settings unless a test passes another domain. The
// registration test expects it in the request both as the address and as the tail of dns_name, so
// "Cam-01" becomes "Cam-01.ddns.example.net".
const char* const kDomain = "ddns.example.net";
// The registration request is expected to carry this text as user_pw, so it must match the
// simulator's text character for character.
const char* const kMac = "00:1C:63:5A:0E:21";  // the simulator's MAC text
const char* const kSettingsFile = "C:\\users\\operator\\AppData\\Roaming\\Lorimet\\lorimet.ini";

// Records every message instead of showing a box, and whether the wait cursor showed with it.
class MessageRecorder {
 public:
  // The hook's lambda keeps a pointer to this object and appends to all three lists for each
  // message, so entry i of each list describes the same message.
  MessageRecorder()
      : m_previous(setup::SetMessageHook([this](HWND owner, const std::wstring& text) {
          m_texts.push_back(setup::Narrow(text));
          m_owners.push_back(owner);
          // Loading a system cursor with a null instance gives a shared handle, so comparing
          // handles is enough to recognise the wait cursor.
          m_waitCursor.push_back(::GetCursor() == ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
        })) {}
  // The hook must not outlive the object its lambda points to. Putting the earlier hook back,
  // rather than an empty one, lets recorders nest.
  ~MessageRecorder() { setup::SetMessageHook(std::move(m_previous)); }
  // A copy would restore the hook a second time, while the installed lambda still pointed at the
  // first object.
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const Texts& texts() const { return m_texts; }
  const std::vector<HWND>& owners() const { return m_owners; }
  // Also false when nothing was recorded, so a test that relies on it checks the texts as well.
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
  Texts m_texts;
  std::vector<HWND> m_owners;
  std::vector<bool> m_waitCursor;
  // Declared last so that the three lists already exist when its initialiser installs the hook
  // that fills them.
  setup::MessageHook m_previous;
};

std::string WindowText(HWND w) {
  // The zeroed buffer makes a window without text, or a failed read, come back as an empty string.
  // At most 511 characters are read.
  wchar_t text[512] = {};
  ::GetWindowTextW(w, text, 512);
  return setup::Narrow(text);
}

std::string ClassName(HWND w) {
  wchar_t name[64] = {};
  ::GetClassNameW(w, name, 64);
  return setup::Narrow(name);
}

// Handles whatever is waiting in this thread's queue (posted commands, paints).
void Pump() {
  MSG msg;
  // PeekMessageW returns at once when the queue is empty, so the loop ends instead of waiting as
  // GetMessageW would. Keys do not pass through the dialog manager here; Key() calls it directly.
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
  // A DIB section exposes its pixels through bits, so they can be written to the file without a
  // further GetDIBits call.
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    // The bitmap that was in the DC is kept because ours has to be selected out again before it
    // can be deleted.
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    HDC window = ::GetDC(w);
    // The copy may still sit in GDI's batch when BitBlt returns. The flush below must come before
    // the pixels are read straight from memory.
    ok = ::BitBlt(dc, 0, 0, width, height, window, 0, 0, SRCCOPY) != FALSE;
    ::ReleaseDC(w, window);
    ::GdiFlush();
    // BMP rows are padded to a multiple of four bytes. A width of 101 needs 303 bytes of pixels:
    // 303 + 3 = 306, and clearing the low two bits gives 304.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD image = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    // The pixels follow the two headers directly: 14 + 40 bytes, so they start at offset 54.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + image;
    if (FILE* f = std::fopen(path, "wb")) {
      ok = ok && std::fwrite(&file, sizeof file, 1, f) == 1 &&
           std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 && std::fwrite(bits, 1, image, f) == image;
      // fclose stands first in the condition so that the file is closed even after a failed write.
      // Data that cannot be flushed at closing also makes the result false.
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

// What the state table says about the controls that change.
struct Controls {
  std::string caption;  // 1002
  // True only while a connected device has no registration; a registered ID is shown but cannot be
  // edited.
  bool idEnabled;       // 1003
  std::string id;
  bool regist;         // 1005
  bool remove;         // 1006
  std::string status;  // 1007
  // One flag serves the two port edits and the SET button, since they are enabled and disabled
  // together.
  bool ports;          // 1008, 1009, 1010 enabled
  std::string http;    // 1008
  std::string rtsp;    // 1009
};

// SetUp starts only the socket layer. A test calls StartDevice and OpenDialog itself, and both
// must have run before Connect, which asks the simulator for its address and port.
class NativeDialog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::SocketLayer::start(setup::CLorimetApp::kSocketVersion, nullptr), 0); }
  void TearDown() override {
    // The dialog goes first, so that its connection closes while the device and the socket layer
    // still exist. Some tests start no device or have already dropped it, hence the check on
    // m_sim.
    m_dlg.reset();
    if (m_sim) m_sim->stop();
    m_sim.reset();
    platform::SocketLayer::stop();
  }

  void StartDevice(devsim::DeviceSimConfig cfg = {}) {
    // The config is the helper's own copy, and these three fields are overwritten whatever the
    // caller put in them.
    cfg.update_port = -1;
    cfg.upgrade_port = -1;
    // Short enough for the port change test, which waits at most five seconds for the reboot.
    cfg.reboot_delay_ms = 100;
    m_sim = std::make_unique<devsim::DeviceSim>(cfg);
    std::string error;
    // ASSERT macros leave the function with a plain return, so a helper that uses them has to
    // return void.
    ASSERT_TRUE(m_sim->start(&error)) << error;
  }

  // The default timeouts leave room for normal exchanges. DeviceFailuresAfterConnecting passes
  // much shorter ones, because one of its cases has to run into a timeout.
  void OpenDialog(const char* domain = kDomain, setup::ChannelTimeouts timeouts = {5000ms, 30000ms}) {
    setup::ChannelSettings settings;
    settings.ddnsDomain = domain;
    settings.file = kSettingsFile;
    m_dlg = std::make_unique<CLorimetDlg>(settings, timeouts);
    // Create opens the dialog without a modal loop, so control comes back to the test, which then
    // drives the window through Click, Key and Pump.
    ASSERT_NE(m_dlg->Create(), nullptr) << "template 102 did not load";
    Pump();
  }

  HWND Item(int id) const { return m_dlg->GetDlgItem(id); }
  std::string Text(int id) const { return WindowText(Item(id)); }
  bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }

  void Type(int id, const std::string& text) {
    // SetWindowTextW would fill a disabled edit too, which an operator could not do, so the state
    // is checked first.
    ASSERT_TRUE(Enabled(id)) << "edit " << id << " is disabled";
    // Replaces the whole content at once instead of typing key by key, so a test can also enter
    // control characters such as "554\x01".
    ASSERT_TRUE(::SetWindowTextW(Item(id), setup::Widen(text).c_str()));
  }
  // A click as the button makes it: pressed and released over the button.
  void Click(int id) {
    ASSERT_TRUE(Enabled(id)) << "button " << id << " is disabled";
    ::SendMessageW(Item(id), BM_CLICK, 0, 0);
    // The button's handler has already run inside the SendMessageW above, with its network
    // exchanges and messages. This only handles what was posted meanwhile.
    Pump();
  }
  // A key as the modal loop hands it to the dialog manager.
  bool Key(int id, WPARAM key) {
    MSG msg{};
    msg.hwnd = Item(id);
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    // The dialog manager turns Enter into the IDOK command and Escape into IDCANCEL. The window
    // handle is fetched before the call, as Escape may destroy the dialog.
    const bool handled = ::IsDialogMessageW(m_dlg->GetSafeHwnd(), &msg) != FALSE;
    Pump();
    return handled;
  }

  void Connect() { ConnectTo(m_sim->address(), std::to_string(m_sim->port(Service::Rtsp))); }
  // Button 1002 connects or disconnects depending on the state, so call this only while the dialog
  // is disconnected.
  void ConnectTo(const std::string& address, const std::string& port) {
    Type(1000, address);
    Type(1001, port);
    Click(1002);
  }

  std::string HttpPort() const { return std::to_string(m_sim->port(Service::Http)); }
  std::string RtspPort() const { return std::to_string(m_sim->port(Service::Rtsp)); }

  static Controls Disconnected() { return {"Connect", false, "", false, false, "", false, "", ""}; }
  static Controls NotRead() { return {"Disconnect", false, "", false, false, "", false, "", ""}; }
  // The expected ports come from the running simulator, so they hold whichever ports it listens
  // on.
  Controls Unregistered() const {
    return {"Disconnect", true, "", true, false, "설정 않됨", true, HttpPort(), RtspPort()};
  }
  Controls Registered(const std::string& id, const std::string& address) const {
    return {"Disconnect", false, id, false, true, "http://" + id + "." + address, true, HttpPort(), RtspPort()};
  }

  // Uses EXPECT throughout, so one run reports every control that differs. The address and port
  // edits are checked only for being enabled, because they keep what was typed.
  void ExpectControls(const Controls& c) const {
    EXPECT_EQ(Text(1002), c.caption);
    EXPECT_EQ(Enabled(1003), c.idEnabled);
    EXPECT_EQ(Text(1003), c.id);
    EXPECT_EQ(Enabled(1005), c.regist);
    EXPECT_EQ(Enabled(1006), c.remove);
    EXPECT_EQ(Text(1007), c.status);
    for (int id : {1008, 1009, 1010}) EXPECT_EQ(Enabled(id), c.ports) << id;
    EXPECT_EQ(Text(1008), c.http);
    EXPECT_EQ(Text(1009), c.rtsp);
    for (int id : {2, 1000, 1001, 1002}) EXPECT_TRUE(Enabled(id)) << id << " stays usable";
  }

  // The RTSP requests the device received since the last call.
  using Seen = testsetup::RtspSeen;
  // Reading clears the journal. Tests call this once after Connect to drop the login exchange, so
  // that the next call shows only what the tested action sent.
  Seen TakeJournal() { return testsetup::TakeRtspJournal(*m_sim); }

  // Declared first and so destroyed last: the hook stays in place for as long as the dialog can
  // still report something.
  MessageRecorder m_messages;
  std::unique_ptr<devsim::DeviceSim> m_sim;
  std::unique_ptr<CLorimetDlg> m_dlg;
};

// ---- the template ----

struct TemplateControl {
  int id;  // -1: a static control without an id of its own
  const char* kind;
  const char* caption;  // nullptr: not checked (edits)
  // The right and bottom fields hold a width and a height, not coordinates. MapDialogRect scales
  // left and right horizontally and top and bottom vertically, so both readings convert correctly.
  RECT units;           // x, y, width, height in dialog units, as the template gives them
};

// clang-format off
const TemplateControl kTemplate[] = {
    {2, "push", "Close", {78, 239, 50, 16}},
    {1000, "edit", nullptr, {57, 23, 133, 14}},
    {1001, "edit", nullptr, {57, 42, 133, 14}},
    {1002, "push", "Connect", {78, 62, 50, 16}},
    {1003, "edit", nullptr, {57, 192, 133, 14}},
    {1005, "push", "Regist", {48, 210, 50, 16}},
    {1006, "push", "Delete", {108, 210, 50, 16}},
    {-1, "group", "RUZEP Connect", {7, 7, 192, 79}},
    {-1, "label", "Address : ", {17, 26, 31, 8}},
    {-1, "label", "Port : ", {17, 45, 31, 8}},
    {-1, "group", "DDNS Register", {7, 158, 192, 74}},
    {1007, "label", "", {57, 172, 133, 14}},
    {-1, "label", "Status : ", {17, 175, 34, 8}},
    {-1, "label", "DDNS ID : ", {17, 195, 34, 8}},
    {-1, "group", "Change Port", {7, 94, 192, 58}},
    {1008, "edit", nullptr, {51, 110, 41, 14}},
    {1009, "edit", nullptr, {144, 111, 41, 14}},
    {-1, "label", "Http Port : ", {17, 113, 34, 8}},
    {-1, "label", "RTSP Port : ", {104, 114, 37, 8}},
    {1010, "push", "SET", {80, 130, 50, 16}},
    {1, "push", "Close", {161, 244, 11, 11}},
};
// clang-format on

std::string Kind(HWND w) {
  const std::string cls = ClassName(w);
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  if (cls == "Edit") return "edit";
  if (cls == "Static") return "label";
  // A group box has the window class "Button" as well; only the type bits of its style tell it
  // from a push button.
  if (cls == "Button") return (style & BS_TYPEMASK) == BS_GROUPBOX ? "group" : "push";
  // An unexpected class is returned by name, so a failed comparison shows what was found.
  return cls;
}

TEST_F(NativeDialog, TemplateReadBackFromTheRunningDialog) {
  OpenDialog();
  HWND dlg = m_dlg->GetSafeHwnd();
  EXPECT_EQ(WindowText(dlg), "ZEP DDNS Setting(1,0,0,3)");
  const LONG style = ::GetWindowLongW(dlg, GWL_STYLE);
  // WS_CAPTION consists of two bits, so the test compares with the whole mask; a check for
  // non-zero would pass with only one of them set.
  for (DWORD bit : {DWORD{WS_POPUP}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_VISIBLE}, DWORD{DS_MODALFRAME}})
    EXPECT_EQ(static_cast<DWORD>(style) & bit, bit) << std::hex << bit;
  EXPECT_TRUE(::GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "own task bar button";

  // The template font, as asked for.
  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dlg, WM_GETFONT, 0, 0)), sizeof font, &font));
  EXPECT_EQ(setup::Narrow(font.lfFaceName), "MS Sans Serif");
  HDC dc = ::GetDC(dlg);
  // A negative lfHeight is the character height in pixels. At 96 dots per inch, 10 points give 10
  // * 96 / 72, rounded to 13.
  EXPECT_EQ(-font.lfHeight, ::MulDiv(10, ::GetDeviceCaps(dc, LOGPIXELSY), 72)) << "10 points";
  ::ReleaseDC(dlg, dc);

  // The size is given in dialog units and converted with the dialog's own font, so the check does
  // not depend on the font's pixel size.
  RECT size{0, 0, 206, 262};
  ASSERT_TRUE(::MapDialogRect(dlg, &size));
  RECT client;
  ::GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  // Every control in tab order, with its id, kind, caption and place in dialog units.
  std::size_t i = 0;
  // The dialog manager creates the controls in template order and GetWindow walks them in that
  // order, so index i pairs each window with its row of kTemplate.
  for (HWND w = ::GetWindow(dlg, GW_CHILD); w != nullptr; w = ::GetWindow(w, GW_HWNDNEXT), ++i) {
    // Must be an ASSERT, since the next line indexes the table with i.
    ASSERT_LT(i, std::size(kTemplate)) << "more controls than the template has";
    const TemplateControl& c = kTemplate[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(c.id) + ")");
    // An id of -1 may be read back as 65535. The cast to short turns that into -1 again and leaves
    // ids such as 1010 unchanged.
    EXPECT_EQ(static_cast<int>(static_cast<short>(::GetDlgCtrlID(w))), c.id);
    EXPECT_EQ(Kind(w), c.kind);
    if (c.caption != nullptr) {
      EXPECT_EQ(WindowText(w), c.caption);
    }
    // The dialog manager maps the place and the size each on its own.
    RECT expected = c.units;
    ::MapDialogRect(dlg, &expected);
    // GetWindowRect answers in screen coordinates. Both corners are mapped to the dialog's client
    // area, where the template's positions count from.
    RECT actual;
    ::GetWindowRect(w, &actual);
    ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right) << "width";
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << "height";
  }
  // The ASSERT in the loop catches surplus controls; this catches missing ones.
  EXPECT_EQ(i, std::size(kTemplate));

  // Styles that the table names: bordered sideways-scrolling edits, centred edits, the sunken
  // centred status. An edit draws the template's border as a sunken client edge.
  const auto bordered = [&](int id) {
    return (::GetWindowLongW(Item(id), GWL_STYLE) & WS_BORDER) ||
           (::GetWindowLongW(Item(id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  };
  for (int id : {1000, 1001}) {
    EXPECT_TRUE(bordered(id)) << id;
    EXPECT_TRUE(::GetWindowLongW(Item(id), GWL_STYLE) & ES_AUTOHSCROLL) << id;
  }
  for (int id : {1003, 1008, 1009}) {
    EXPECT_TRUE(bordered(id)) << id;
    // Masking with both alignment bits makes a right-aligned edit fail as well as a left-aligned
    // one.
    EXPECT_EQ(::GetWindowLongW(Item(id), GWL_STYLE) & (ES_CENTER | ES_RIGHT), ES_CENTER) << id;
  }
  const LONG status = ::GetWindowLongW(Item(1007), GWL_STYLE);
  EXPECT_EQ(status & SS_TYPEMASK, SS_CENTER);
  EXPECT_TRUE((status & SS_CENTERIMAGE) && (status & SS_SUNKEN));

  // The start state: port "554", only Close, Connect and the two edits usable, OK hidden; the
  // icon set; string 103 in the program.
  ExpectControls(Disconnected());
  EXPECT_EQ(Text(1000), "");
  EXPECT_EQ(Text(1001), "554");
  EXPECT_FALSE(::IsWindowVisible(Item(1)));
  EXPECT_TRUE(::IsWindowVisible(Item(2)));
  EXPECT_NE(::SendMessageW(dlg, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(dlg, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dlg, WM_QUERYDRAGICON, 0, 0)), m_dlg->Icon());
  wchar_t text[128] = {};
  ASSERT_GT(::LoadStringW(::GetModuleHandleW(nullptr), 103, text, 128), 0);
  EXPECT_EQ(setup::Narrow(text), "Windows sockets initialization failed.");
}

// ---- flows against the device ----

// Notes whether the wait cursor showed when the connect button was given the caption
// "Disconnect": the connection is made then, and the exchanges still hold the thread.
bool g_waitAtDisconnectCaption = false;
// A WH_CALLWNDPROC hook sees a sent message before the window does, so the cursor is read at the
// very moment the caption is being set, in the middle of the connect handler.
LRESULT CALLBACK WatchCaption(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  // The conditions run in this order so that lParam is read as text only for a WM_SETTEXT to the
  // connect button; in other messages it may not be a pointer at all.
  if (code == HC_ACTION && call->message == WM_SETTEXT && ::GetDlgCtrlID(call->hwnd) == 1002 &&
      std::wstring(reinterpret_cast<const wchar_t*>(call->lParam)) == L"Disconnect")
    g_waitAtDisconnectCaption = ::GetCursor() == ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(NativeDialog, ConnectRegistDeleteAndDisconnect) {
  StartDevice();
  OpenDialog();
  // Installed for this thread alone, which needs no module handle, and removed right after the
  // connect so that later caption changes are not noted.
  HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchCaption, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  g_waitAtDisconnectCaption = false;
  Connect();
  ::UnhookWindowsHookEx(hook);
  EXPECT_TRUE(g_waitAtDisconnectCaption) << "no wait cursor while connecting";
  EXPECT_TRUE(m_messages.texts().empty());
  ExpectControls(Unregistered());
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
  // The first DESCRIBE is answered with 401 and repeated with a login, then the settings are read.
  // Taking the journal here also empties it for the registration below.
  EXPECT_EQ(TakeJournal().notes, (Notes{"DESCRIBE 401", "DESCRIBE 200", "EXT_CMD 200"}));
  ::RedrawWindow(m_dlg->GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Pump();
  // The screenshot copies what the window shows, so the forced redraw above has to come first.
  EXPECT_TRUE(SaveScreenshot(m_dlg->GetSafeHwnd(), "lorimet-windows-connected.bmp"));

  Type(1003, "Cam-01");
  Click(1005);
  EXPECT_TRUE(m_messages.texts().empty());
  Seen seen = TakeJournal();
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"})) << "SETUP first on this connection";
  // Entry 0 is the SETUP, so the registration is entry 1. It is compared as a whole: field order,
  // quoting and line ends all count.
  EXPECT_EQ(seen.bytes[1],
            std::string("EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable=1, server_type=\"custom01\", "
                        "address=\"ddns.example.net\", user_id=\"Cam-01\", user_pw=\"") +
                kMac + "\", update_time=60, dns_name=\"Cam-01.ddns.example.net\", ip_type=\"real\"\r\n\r\n");
  EXPECT_NE(seen.bytes[2].find("GET DDNS"), std::string::npos);
  ExpectControls(Registered("Cam-01", kDomain));  // as the device reported it back

  Click(1006);  // Delete: no SETUP on the same connection
  seen = TakeJournal();
  // Without a SETUP the entries move up by one: the SET is now entry 0 and the read-back entry 1.
  ASSERT_EQ(seen.notes, (Notes{"EXT_CMD 200", "EXT_CMD 200"}));
  EXPECT_NE(seen.bytes[0].find("SET DDNS enable.i=0, server_type.s=custom01,"), std::string::npos) << seen.bytes[0];
  ExpectControls(Unregistered());

  Click(1002);  // Disconnect
  EXPECT_TRUE(m_messages.texts().empty());
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
  EXPECT_EQ(Text(1001), RtspPort()) << "address and port stay as typed";
}

TEST_F(NativeDialog, RegisteredDeviceShowsItsName) {
  devsim::DeviceSimConfig cfg;
  cfg.ddns.enable = 1;
  // Differs from kDomain on purpose of the check: the name shown after Connect can then only have
  // come from the device, not from the dialog's settings.
  cfg.ddns.address = "ddns.example.org";
  cfg.ddns.user_id = "cam-07";
  cfg.ddns.dns_name = "cam-07.ddns.example.org";
  cfg.ddns.update_time = 60;
  StartDevice(cfg);
  OpenDialog();
  Connect();
  ExpectControls(Registered("cam-07", "ddns.example.org"));
}

TEST_F(NativeDialog, PortChangeRebootsTheDeviceAndDisconnects) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // Taken before the click. The port edits are left as the device filled them, so the request must
  // carry these same values back.
  const std::string http = HttpPort();
  const std::string rtsp = RtspPort();
  Click(1010);
  EXPECT_EQ(m_messages.texts(), Texts{"System Reboot..."});
  EXPECT_EQ(m_messages.owners(), std::vector<HWND>{m_dlg->GetSafeHwnd()}) << "the box is owned by the dialog";
  EXPECT_FALSE(m_messages.anyWithWaitCursor()) << "the box is read with the ordinary cursor";
  const Seen seen = TakeJournal();
  ASSERT_EQ(seen.notes, (Notes{"SETUP 200", "EXT_CMD 200", "EXT_CMD 200"}));
  EXPECT_NE(seen.bytes[1].find("SET NETWORK rtsp_port=" + rtsp + ", http_port=" + http + "\r\n"), std::string::npos)
      << seen.bytes[1];
  EXPECT_NE(seen.bytes[2].find("SET CMD_REBOOT reboot=1\r\n"), std::string::npos) << seen.bytes[2];
  // The reboot follows the reply after a delay, so the test waits for a second boot instead of
  // reading the state at once.
  EXPECT_TRUE(m_sim->wait_for([&] { return m_sim->state().boots >= 2; }, 5s)) << "the device rebooted";
  ExpectControls(Disconnected());
  EXPECT_FALSE(m_dlg->Channel().IsOpen());
  EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)))
      << "the wait cursor was left on";
}

// ---- the operator's input ----

TEST_F(NativeDialog, InputRefusalsSendNothing) {
  const char* bad = "Name is only allowed alphabet or numberic or - and 3 more characters";
  struct Case {
    int edit1, edit2;  // the edits typed into (0: none)
    const char* text1;
    const char* text2;
    int button;
    const char* message;
  };
  // "ab" is one character short, and the other names hold a space, an underscore or letters
  // outside ASCII. "55" is a character short too. The comma case would add a second field to the
  // comma-separated SET NETWORK line. The last two rows press the connect button with an empty
  // address or port.
  const Case cases[] = {
      {1003, 0, "", "", 1005, "Empty ID."},
      {1003, 0, "ab", "", 1005, bad},
      {1003, 0, "cam 01", "", 1005, bad},
      {1003, 0, "cam_01", "", 1005, bad},
      {1003, 0, "카메라01", "", 1005, bad},
      {1008, 1009, "", "554", 1010, "Enter the Http Port."},
      {1008, 1009, "80", "55", 1010, "The RTSP Port needs at least three characters."},
      {1008, 1009, "80, ip_address=\"10.0.0.9\"", "554", 1010, setup::kMsgPortSeparators.data()},
      {1008, 1009, "80", "554\x01", 1010, setup::kMsgPortControlChars.data()},
      {1000, 0, "", "", 1002, "주소 또는 포트 번호를 입력하십시오."},  // refuses a disconnect too
      {1001, 0, "", "", 1002, "주소 또는 포트 번호를 입력하십시오."},
  };
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // Two of the cases empty these edits. They are typed back at the end of each round so that the
  // next case meets only its own bad input.
  const std::string address = Text(1000);
  const std::string port = Text(1001);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.button) + ": " + c.text1 + " / " + c.text2);
    m_messages.clear();
    Type(c.edit1, c.text1);
    if (c.edit2 != 0) Type(c.edit2, c.text2);
    Click(c.button);
    EXPECT_EQ(m_messages.texts(), Texts{c.message});
    EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
    EXPECT_TRUE(m_dlg->Channel().IsOpen());
    // Holds for the two connect button cases as well: the empty edit is refused before the
    // connection would be closed.
    EXPECT_EQ(Text(1002), "Disconnect");
    EXPECT_TRUE(Enabled(1005));
    Type(1000, address);
    Type(1001, port);
  }
}

TEST_F(NativeDialog, RegistWithoutADomainNamesTheSettingAndTheFile) {
  StartDevice();
  OpenDialog("");
  Connect();
  TakeJournal();
  // A valid ID, so that the missing domain is the only reason left to refuse.
  Type(1003, "cam-01");
  Click(1005);
  ASSERT_EQ(m_messages.texts().size(), 1u);
  EXPECT_EQ(m_messages.texts()[0], setup::NoDdnsDomainMessage(kSettingsFile));
  EXPECT_NE(m_messages.texts()[0].find("DdnsDomain"), std::string::npos);
  EXPECT_TRUE(TakeJournal().notes.empty());
}

// ---- failures ----

TEST_F(NativeDialog, RefusedConnectionKeepsConnect) {
  StartDevice();
  const std::string address = m_sim->address();
  // Asked for while the simulator still runs; once it has stopped, the same port refuses
  // connections.
  const std::string closedPort = RtspPort();
  m_sim->stop();  // nothing listens there now
  OpenDialog();
  // A closed port, a host name instead of a dotted address, and a port that is no number all end
  // in the same message.
  const std::pair<std::string, std::string> cases[] = {
      {address, closedPort}, {"localhost", "554"}, {"127.0.0.1", "port"}};
  for (const auto& [a, p] : cases) {
    SCOPED_TRACE(a + ":" + p);
    m_messages.clear();
    // Works in every round because a failed attempt leaves the button as Connect.
    ConnectTo(a, p);
    EXPECT_EQ(m_messages.texts(), Texts{"Cannot connect to server"});
    ExpectControls(Disconnected());
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
  }
}

TEST_F(NativeDialog, DeviceFailuresAfterConnecting) {
  struct Case {
    const char* fault;
    const char* message;  // the start of the one message
    bool open;            // the connection stays open
    bool notRead;         // the dialog shows "Disconnect" with no settings (else: disconnected)
  };
  const Case cases[] = {
      // No reply in time: the channel closes, so a late reply cannot answer the next request.
      {"rtsp-no-answer", "Cannot receive response", false, false},
      {"rtsp-refuse-login", "The device refused the login.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    devsim::DeviceSimConfig cfg;
    cfg.faults[c.fault] = "";
    // The fault is part of the configuration, so each case needs a device of its own.
    StartDevice(cfg);
    OpenDialog(kDomain, {2000ms, 500ms});
    m_messages.clear();
    Connect();
    ASSERT_EQ(m_messages.texts().size(), 1u);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means the
    // message begins with the expected words.
    EXPECT_EQ(m_messages.texts()[0].rfind(c.message, 0), 0u) << m_messages.texts()[0];
    EXPECT_FALSE(m_messages.anyWithWaitCursor());
    EXPECT_EQ(m_dlg->Channel().IsOpen(), c.open);
    ExpectControls(c.notRead ? NotRead() : Disconnected());
    // Same order as in TearDown: the dialog goes before the device, and both are gone before the
    // next case starts new ones.
    m_dlg.reset();
    m_sim->stop();
    m_sim.reset();
  }
}

// ---- keys and closing ----

TEST_F(NativeDialog, EnterInAnEditDoesNothing) {
  StartDevice();
  OpenDialog();
  Connect();
  TakeJournal();
  // With a valid ID in place and Regist enabled, an Enter that pressed a button would have
  // something to send, and the journal would show it.
  Type(1003, "cam-01");
  for (int id : {1000, 1001, 1003, 1008, 1009}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(Key(id, VK_RETURN)) << "the dialog manager takes Enter";
  }
  EXPECT_FALSE(m_dlg->Ended());
  EXPECT_TRUE(::IsWindowVisible(m_dlg->GetSafeHwnd()));
  EXPECT_TRUE(m_messages.texts().empty());
  EXPECT_TRUE(TakeJournal().notes.empty()) << "nothing sent";
  EXPECT_TRUE(m_dlg->Channel().IsOpen());
}

TEST_F(NativeDialog, CloseEscapeAndTheCloseBoxCloseTheConnection) {
  StartDevice();
  enum class How { CloseButton, Escape, CloseBox };
  for (How how : {How::CloseButton, How::Escape, How::CloseBox}) {
    SCOPED_TRACE(static_cast<int>(how));
    OpenDialog();
    Connect();
    ASSERT_TRUE(m_dlg->Channel().IsOpen());
    // Kept from before the closing, so that the test can ask afterwards whether that very window
    // is gone.
    HWND dlg = m_dlg->GetSafeHwnd();
    switch (how) {
      // The Close button's id 2 is IDCANCEL, the same command that Escape and the close box
      // produce.
      case How::CloseButton: Click(2); break;
      case How::Escape: Key(1000, VK_ESCAPE); break;
      case How::CloseBox: ::SendMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    }
    Pump();  // the close box's command comes posted
    EXPECT_TRUE(m_dlg->Ended());
    EXPECT_FALSE(::IsWindow(dlg));
    EXPECT_FALSE(m_dlg->Channel().IsOpen());
    m_dlg.reset();
  }
  EXPECT_TRUE(m_messages.texts().empty());
}

// The modal run: a thread timer hands Enter and then Escape to the first edit once the modal
// loop is running; Enter leaves the dialog open, Escape ends DialogBoxParam.
CLorimetDlg* g_modal = nullptr;
// The timer belongs to no window, so its callback runs only when a message loop on this thread
// dispatches it, which here is the dialog's modal loop. It is stopped first so that the keys are
// posted once.
void CALLBACK PressKeys(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  // The keys are posted, not sent, so that the modal loop takes them from the queue and hands them
  // to the dialog manager, Enter before Escape.
  HWND edit = g_modal->GetDlgItem(1000);
  ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(NativeDialog, ModalRunEndsWithEscapeNotEnter) {
  setup::ChannelSettings settings;
  CLorimetDlg dlg(settings);
  // Set before the timer starts, because the callback reaches the dialog only through this
  // pointer. It is cleared at the end, as dlg is local to the test.
  g_modal = &dlg;
  ASSERT_NE(::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &PressKeys), 0u);
  // Blocks until the dialog ends. Had Enter ended it, Escape would have come too late to give
  // IDCANCEL.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(dlg.Ended());
  EXPECT_TRUE(m_messages.texts().empty());
  g_modal = nullptr;
}

TEST(NativeApp, RefusedSocketLayerShowsString103AndOpensNoDialog) {
  // There is no fixture here: the app starts and releases the socket layer itself, and the test
  // brings its own recorder.
  MessageRecorder messages;
  setup::CLorimetApp app;
  app.SetRequestedSocketVersion(platform::SocketLayer::make_version(1, 0));  // below what the layer offers
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 1);
  EXPECT_EQ(messages.texts(), Texts{"Windows sockets initialization failed."});
  // The owner is null because no dialog exists yet when the message is shown.
  EXPECT_EQ(messages.owners(), std::vector<HWND>{nullptr});
  EXPECT_FALSE(platform::SocketLayer::started()) << "the layer is released again";
}

// ---- settings ----

TEST(NativeSettings, FileUnderApplicationDataKeepsEveryCharacterOfThePassword) {
  EXPECT_NE(setup::DefaultSettingsFile().find("\\Lorimet\\lorimet.ini"), std::string::npos)
      << setup::DefaultSettingsFile();

  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
  // GetTempPathW ends its path with a backslash, so the file name is simply appended.
  const std::string path = setup::Narrow(folder) + "lorimet-settings-test.ini";
  // Each character is followed by a zero byte, as in little-endian UTF-16. The literal is split
  // after the byte order mark because the "D" that follows is a hex digit and would otherwise be
  // read as part of the \xFE escape.
  static const char kUtf16File[] =
      "\xFF\xFE"
      "D\0i\0g\0e\0s\0t\0P\0a\0s\0s\0w\0o\0r\0d\0=\0p\0;\0w\0";
  struct Case {
    // A std::string built with an explicit length, since the UTF-16 case contains zero bytes. One
    // is subtracted from sizeof to leave out the literal's own terminator.
    std::string bytes;  // the file as written
    const char* password;
    const char* domain;
  };
  // An unquoted value runs to the end of its line, with semicolon, hash, equals sign and inner
  // quote kept. A value in quotes loses them but keeps its outer spaces. A setting that does not
  // appear leaves the domain empty.
  const Case cases[] = {
      {"DigestUser=admin\r\nDigestPassword=ab;cd#e,f=g\"h\\i j\r\nDdnsDomain=ddns.example.net\r\n",
       "ab;cd#e,f=g\"h\\i j", "ddns.example.net"},
      {"; comment\r\n[General]\r\nDigestPassword=\" x;y \"\r\n", " x;y ", ""},
      // Notepad's "Unicode": UTF-16 with its byte order mark.
      {std::string(kUtf16File, sizeof kUtf16File - 1), "p;w", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // Binary mode writes the bytes unchanged; text mode would turn each \r\n into \r\r\n and spoil
    // the UTF-16 case.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    const setup::ChannelSettings s = setup::LoadSettings(path);
    EXPECT_EQ(s.digestPassword, c.password);
    EXPECT_EQ(s.ddnsDomain, c.domain);
    // The settings remember the path they were read from, which the message about a missing domain
    // needs in order to name the file.
    EXPECT_EQ(s.file, path);
  }
  std::remove(path.c_str());
  // The file has just been removed, so this shows that a missing file is no error: the built-in
  // login is used.
  const setup::ChannelSettings missing = setup::LoadSettings(path);
  EXPECT_EQ(missing.digestUser, "root");
  EXPECT_EQ(missing.digestPassword, "qiru");
}

}  // namespace
