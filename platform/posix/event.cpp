/*
 * Builds events on eventfd counters and waits for several Waitables at once with poll. A set event
 * is a non-zero counter, so its descriptor is readable until something drains it. wait_any polls
 * the descriptors and then asks try_consume of each ready object, which has the last word on
 * whether the wait is over.
 */
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

short poll_events(Waitable::Interest interest) {
  switch (interest) {
    case Waitable::Interest::Readable: return POLLIN;
    case Waitable::Interest::Writable: return POLLOUT;
    case Waitable::Interest::ReadableOrWritable: return POLLIN | POLLOUT;
  }
  return POLLIN;
}

bool descriptor_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

Event::Event(Reset reset, bool initially_set)
    : reset_(reset), fd_(::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

Event::~Event() { ::close(fd_); }

void Event::set() {
  // Sets add up in the counter and one read takes them all, so three sets before a wait release
  // one waiter of an automatic event, not three.
  const std::uint64_t one = 1;
  // A full counter cannot happen here (one add per set, drained on reset); ignore EAGAIN.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void Event::reset() {
  std::uint64_t value;
  // The descriptor is non-blocking, so resetting an event that is not set returns at once.
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

bool Event::is_set() const { return descriptor_readable(fd_); }

bool Event::try_consume() {
  if (reset_ == Reset::Manual) return is_set();
  std::uint64_t value;
  // Reading tests and clears in one step: of several threads woken together only one gets the
  // eight bytes.
  return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::wait(std::chrono::milliseconds bound) {
  Waitable* self = this;
  return wait_any(std::span<Waitable* const>(&self, 1), bound).kind == WaitResult::Kind::Signalled;
}

WaitResult wait_any(std::span<Waitable* const> objects, std::optional<std::chrono::milliseconds> bound) {
  const auto deadline = bound ? Clock::now() + *bound : Clock::time_point::max();
  std::vector<pollfd> fds(objects.size());
  for (;;) {
    for (std::size_t i = 0; i < objects.size(); ++i)
      fds[i] = pollfd{objects[i]->wait_descriptor(), poll_events(objects[i]->wait_interest()), 0};
    int timeout_ms = -1;
    if (bound) {
      // Rounding up matters: with 0.3 ms left, a time-out of 0 would make the loop spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {WaitResult::Kind::Failed, -1, errno};
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return {WaitResult::Kind::Failed, -1, EBADF};
      // Objects are tried in order, so the lowest index wins when several are ready. A false
      // try_consume, say because another thread was quicker, leads to another round.
      if (fds[i].revents != 0 && objects[i]->try_consume())
        return {WaitResult::Kind::Signalled, static_cast<int>(i), 0};
    }
    // Tested after the poll, so a bound of zero still looks at each object once.
    if (bound && Clock::now() >= deadline) return {WaitResult::Kind::TimedOut, -1, 0};
  }
}

}  // namespace platform
