// What the Win32 window adds to a run, against simulated devices (devsim-host): the update
// library's notifications arrive as messages sent to the window, on the window's thread, from
// the library's own threads, and each job is released by the window procedure when its end
// arrives; the progress is drawn in the row; Stop, and closing while jobs run
// (the window answers the library until every job has ended and been released).
// SITEUPDATER_SCREENSHOT=FILE.bmp saves the window after the mixed run (the README's picture).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <devsim/device_sim.h>

#include "site/update_host.h"
#include "siteupdater/win32/resource.h"
#include "siteupdater/win32/site_window.h"
#include "tests/common/scoped_env.h"
#include "tests/common/sim_devices.h"
#include "tests/siteupdater/win32_support.h"

namespace {

using namespace std::chrono_literals;
using siteupdater::Column;

const std::string kNet = "127.47.6.";

// The thread's sent messages of the window route, as the window's procedure gets them: how many,
// how many came from another thread (a send, not a call on this thread), and of the jobs' ends
// (a null record) how many left the procedure with the job released (one live job fewer).
class RouteWatch {
 public:
  RouteWatch() {
    const DWORD thread = ::GetCurrentThreadId();
    before_ = ::SetWindowsHookExW(WH_CALLWNDPROC, &RouteWatch::Before, nullptr, thread);
    after_ = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &RouteWatch::After, nullptr, thread);
    notifications = from_other_threads = ends = released_in_window = 0;
  }
  ~RouteWatch() {
    if (before_) ::UnhookWindowsHookEx(before_);
    if (after_) ::UnhookWindowsHookEx(after_);
  }
  static inline int notifications = 0;
  static inline int from_other_threads = 0;
  static inline int ends = 0;
  static inline int released_in_window = 0;

 private:
  // The hook's wParam is nonzero when the message was sent by this same thread.
  static LRESULT CALLBACK Before(int code, WPARAM sent_by_this_thread, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && call->message == siteupdater::kNotifyMessage) {
      ++notifications;
      if (!sent_by_this_thread) ++from_other_threads;
      // wParam: where the record's address lies; a null address is the job's end.
      const auto* location = reinterpret_cast<UpdateNotify* const*>(call->wParam);
      if (location && !*location) {
        ++ends;
        live_before_end_ = site::UpdateHost::instance().live_jobs();
        in_end_ = true;
      }
    }
    return ::CallNextHookEx(nullptr, code, sent_by_this_thread, lparam);
  }
  static LRESULT CALLBACK After(int code, WPARAM sent_by_this_process, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && call->message == siteupdater::kNotifyMessage && in_end_) {
      in_end_ = false;
      if (site::UpdateHost::instance().live_jobs() == live_before_end_ - 1) ++released_in_window;
    }
    return ::CallNextHookEx(nullptr, code, sent_by_this_process, lparam);
  }
  static inline int live_before_end_ = 0;
  static inline bool in_end_ = false;
  HHOOK before_ = nullptr;
  HHOOK after_ = nullptr;
};

// The window as it shows on the screen, as a 24-bit bitmap file (the README's picture).
bool SaveWindowBitmap(HWND window, const std::string& path) {
  RECT r;
  ::GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  const HDC screen = ::GetWindowDC(window);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (width * 3 + 3) & ~3;
  std::string pixels(static_cast<std::size_t>(stride) * height, '\0');
  const int lines =
      ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  if (lines != height) return false;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4d42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out << pixels;
  return static_cast<bool>(out.flush());
}

class Win32Run : public siteupdater_test::Win32Window {
 protected:
  void SetUp() override {
    Win32Window::SetUp();
    std::ofstream(dir_ / L"image.bin", std::ios::binary) << std::string(300000, '\x5a');
    firmware_ = Path(L"image.bin");
  }

  std::string Device(int host, const std::function<void(devsim::DeviceSimConfig&)>& adjust = {}) {
    devsim::DeviceSimConfig cfg = e2e::device_config(2, kNet + std::to_string(host));
    if (adjust) adjust(cfg);
    sims_.push_back(e2e::start_device(cfg));
    if (!sims_.back()) throw std::runtime_error("a simulated device did not start");
    return e2e::url_of(*sims_.back());
  }

  std::string Cell(int row, Column column) const { return window_->Core().CellText(row, column); }
  bool WaitIdle() {
    return Pump([&] { return !window_->Core().Busy(); }, 60s);
  }

  std::string firmware_;
  std::vector<std::unique_ptr<devsim::DeviceSim>> sims_;
  ScopedEnv password_env_{"SITE_PW", std::string(e2e::kPassword)};
};

TEST_F(Win32Run, NotificationsAreMessagesSentToTheWindowOnItsThread) {
  const std::string pw = ",admin,env:SITE_PW";
  OpenSite({Device(1) + pw,
            Device(2, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateResult] = "-5"; }) + pw});
  ASSERT_FALSE(window_->Core().SetFirmware(firmware_));
  RouteWatch watch;
  ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_UPDATE_ALL, 0);
  ASSERT_TRUE(window_->Core().Busy());
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(Cell(0, Column::Result).rfind("updated", 0), 0u) << Cell(0, Column::Result);
  EXPECT_EQ(Cell(1, Column::Result).rfind("failed", 0), 0u) << Cell(1, Column::Result);
  EXPECT_GT(RouteWatch::notifications, 0) << "the library spoke through the window";
  EXPECT_EQ(RouteWatch::from_other_threads, RouteWatch::notifications)
      << "every notification was sent from the library's threads, none handled there";
  EXPECT_EQ(RouteWatch::ends, 2) << "one end per job";
  EXPECT_EQ(RouteWatch::released_in_window, 2) << "each job released by the window procedure, at its end";
  EXPECT_EQ(site::UpdateHost::instance().live_jobs(), 0) << "every job released";

  if (const char* shot = std::getenv("SITEUPDATER_SCREENSHOT"); shot && *shot) {
    // 1180 x 400 at 96 dots per inch, as large for the eye at the display's own setting.
    HDC screen = ::GetDC(window_->Handle());
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(window_->Handle(), screen);
    ::SetWindowPos(window_->Handle(), HWND_TOP, 0, 0, ::MulDiv(1180, dpi, 96), ::MulDiv(400, dpi, 96), SWP_SHOWWINDOW);
    ListView_SetItemState(window_->Table(), 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ::RedrawWindow(window_->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(SaveWindowBitmap(window_->Handle(), shot));
  }
}

// While a job uploads, its progress cell is drawn with a bar (the bar's green in the cell).
TEST_F(Win32Run, TheProgressIsDrawnInTheRow) {
  OpenSite({Device(11, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateReadPause] = "700"; }) +
            ",admin,env:SITE_PW"});
  ASSERT_FALSE(window_->Core().SetFirmware(firmware_));
  ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_UPDATE_ALL, 0);
  const HWND table = window_->Table();
  bool bar_seen = false;
  ASSERT_TRUE(Pump(
      [&] {
        if (!bar_seen) {
          RECT cell{};
          ListView_GetSubItemRect(table, 0, static_cast<int>(Column::Progress), LVIR_BOUNDS, &cell);
          ::RedrawWindow(table, &cell, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
          const HDC dc = ::GetDC(table);
          for (LONG x = cell.left; x < cell.right && !bar_seen; ++x)
            bar_seen = ::GetPixel(dc, x, (cell.top + cell.bottom) / 2) == RGB(0x06, 0xb0, 0x25);
          ::ReleaseDC(table, dc);
        }
        return !window_->Core().Busy();
      },
      60s));
  EXPECT_TRUE(bar_seen);
}

// Stop by its accelerator, and closing the window while jobs run: the running job ends, no other
// starts; a close asks, and the window goes once the job has ended and been released, and the
// update library is cleaned up when the window's object goes, as the program ends.
TEST_F(Win32Run, StopAndCloseWhileJobsRun) {
  const std::string pw = ",admin,env:SITE_PW";
  OpenSite({Device(21, [](devsim::DeviceSimConfig& c) { c.faults[devsim::fault::kUpdateReadPause] = "700"; }) + pw,
            Device(22) + pw});
  ASSERT_FALSE(window_->Core().SetFirmware(firmware_));
  siteupdater::RunOptions options;
  options.parallel = 1;
  ASSERT_FALSE(window_->Core().SetOptions(options));
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "close" : "Ctrl+T");
    ::SendMessageW(window_->Handle(), WM_COMMAND, IDM_UPDATE_ALL, 0);
    ASSERT_TRUE(Pump([&] { return !Cell(0, Column::State).empty() && Cell(0, Column::State) != "waiting"; }, 20s));
    if (by_close) {
      prompts_->answers = {true};
      ::SendMessageW(window_->Handle(), WM_CLOSE, 0, 0);
      EXPECT_TRUE(::IsWindow(window_->Handle())) << "the window stays while the job ends";
      EXPECT_EQ(prompts_->questions.size(), 1u);
    } else {
      // Ctrl+T as the loop gives it: through the accelerators.
      MSG key{window_->Table(), WM_KEYDOWN, 'T', 0, 0, {}};
      const SHORT control = ::GetKeyState(VK_CONTROL);
      BYTE keys[256] = {};
      ::GetKeyboardState(keys);
      keys[VK_CONTROL] = 0x80;
      ::SetKeyboardState(keys);
      EXPECT_TRUE(window_->PreTranslate(key));
      keys[VK_CONTROL] = static_cast<BYTE>(control & 0x80);
      ::SetKeyboardState(keys);
      EXPECT_TRUE(::GetMenuState(::GetMenu(window_->Handle()), IDM_STOP, MF_BYCOMMAND) & MF_GRAYED);
    }
    const HWND window = window_->Handle();
    ASSERT_TRUE(Pump([&] { return !window_->Core().Busy(); }, 60s));
    EXPECT_EQ(Cell(0, Column::Result).rfind("updated", 0), 0u) << Cell(0, Column::Result);
    EXPECT_EQ(Cell(1, Column::Result), "not started: stopped before its turn");
    if (by_close) {
      EXPECT_TRUE(Pump([&] { return !::IsWindow(window); }, 5s)) << "closed once the job ended";
      EXPECT_EQ(site::UpdateHost::instance().live_jobs(), 0);
      window_.reset();  // as the program ends once its window has gone
      EXPECT_FALSE(site::UpdateHost::instance().left_running()) << "no job left running";
      EXPECT_FALSE(site::UpdateHost::instance().initialised()) << "the update library cleaned up";
    }
  }
}

}  // namespace
