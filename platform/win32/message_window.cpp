#include "platform/message_window.h"

#include <future>
#include <stdexcept>

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"dt_platform_ThreadWindow";

// The module that holds this code (each DLL that links the platform layer registers the class
// for itself).
HINSTANCE this_module() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

}  // namespace

LRESULT CALLBACK ThreadWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ThreadWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message >= WM_USER && self != nullptr)
    return static_cast<LRESULT>(
        self->procedure_(self->user_, message, static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam)));
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

ThreadWindow::ThreadWindow(MsgWindowProc procedure, void* user) : procedure_(procedure), user_(user) {
  std::promise<HWND> created;
  auto window = created.get_future();
  thread_ = std::thread([this, &created] {
    // The window belongs to the thread that creates it: its messages are handled here.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ThreadWindow::window_procedure;
    wc.hInstance = this_module();
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // fails harmlessly when the class is registered already
    HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    created.set_value(hwnd);
    if (hwnd != nullptr) run();
  });
  window_ = window.get();
  if (window_ == nullptr) {
    thread_.join();
    throw std::runtime_error("CreateWindowEx failed");
  }
}

// WM_CLOSE goes behind the messages already posted, so they are delivered first; the window is
// then destroyed (later posts fail) and the thread's loop ends.
ThreadWindow::~ThreadWindow() {
  ::PostMessageW(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

intptr_t ThreadWindow::send(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return MsgWindowSend(window_, message, wparam, lparam);
}

bool ThreadWindow::post(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return MsgWindowPost(window_, message, wparam, lparam) != 0;
}

void ThreadWindow::run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace platform
