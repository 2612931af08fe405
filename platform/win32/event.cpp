#include "platform/event.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A wait of at most the time left, in the milliseconds WaitForMultipleObjects takes (never
// INFINITE by accident).
DWORD wait_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

}  // namespace

Event::Event(Reset reset, bool initially_set)
    : reset_(reset), handle_(::CreateEventW(nullptr, reset == Reset::Manual, initially_set, nullptr)) {
  if (handle_ == nullptr) throw std::runtime_error("CreateEvent failed");
}

Event::~Event() { ::CloseHandle(handle_); }

void Event::set() { ::SetEvent(handle_); }

void Event::reset() { ::ResetEvent(handle_); }

bool Event::is_set() const {
  if (::WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return false;
  // The look took an auto-reset event's signal: give it back.
  if (reset_ == Reset::Auto) ::SetEvent(handle_);
  return true;
}

// The wait itself took an auto-reset event's signal (only one waiter is released), so being
// reported signalled is the whole answer.
bool Event::try_consume() { return true; }

bool Event::wait(std::chrono::milliseconds bound) {
  Waitable* self = this;
  return wait_any(std::span<Waitable* const>(&self, 1), bound).kind == WaitResult::Kind::Signalled;
}

WaitResult wait_any(std::span<Waitable* const> objects, std::optional<std::chrono::milliseconds> bound) {
  if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS)
    return {WaitResult::Kind::Failed, -1, ERROR_INVALID_PARAMETER};
  std::optional<Clock::time_point> deadline;
  if (bound) deadline = Clock::now() + *bound;
  std::vector<HANDLE> handles(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) handles[i] = objects[i]->wait_handle();
  for (;;) {
    const DWORD r =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_ms(deadline));
    if (r == WAIT_TIMEOUT) return {WaitResult::Kind::TimedOut, -1, 0};
    if (r == WAIT_FAILED) return {WaitResult::Kind::Failed, -1, static_cast<int>(::GetLastError())};
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
      const std::size_t i = r - WAIT_OBJECT_0;
      if (objects[i]->try_consume()) return {WaitResult::Kind::Signalled, static_cast<int>(i), 0};
      // Woken for nothing that counts (a socket whose event held nothing recorded): wait again.
      if (deadline && Clock::now() >= *deadline) return {WaitResult::Kind::TimedOut, -1, 0};
      continue;
    }
    // An abandoned mutex among the objects: not something this layer waits on.
    return {WaitResult::Kind::Failed, -1, ERROR_INVALID_HANDLE};
  }
}

}  // namespace platform
