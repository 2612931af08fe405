/*
 * Tests events on their own and wait_any over several waitables, including a socket wrapped as
 * one. An auto-reset event gives its signal to one wait, a manual one keeps it until reset, and
 * wait_any reports the position of the entry it took. The socket part exists in a Windows form
 * built on a Winsock event and a POSIX form built on a descriptor.
 */
#include "platform/event.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;
using platform::Waitable;
using platform::WaitResult;

TEST(Event, AutoResetTakesTheSignalOnce) {
  Event e(Event::Reset::Auto);
  EXPECT_FALSE(e.wait(0ms));
  e.set();
  e.set();  // two sets before a wait still wake one wait
  EXPECT_TRUE(e.wait(0ms));
  EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(Event::Reset::Manual, true);
  EXPECT_TRUE(e.wait(0ms));
  EXPECT_TRUE(e.wait(0ms));
  EXPECT_TRUE(e.is_set());
  e.reset();
  EXPECT_FALSE(e.is_set());
  EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
  Event e(Event::Reset::Auto);
  auto waiter = std::async(std::launch::async, [&] { return e.wait(10s); });
  // This may run before or after the other thread begins to wait. The signal is kept until a wait
  // takes it, so both orders pass and the 10 seconds are only an upper bound.
  e.set();
  EXPECT_TRUE(waiter.get());
}

TEST(Event, OnlyOneOfTwoWaitersWinsAnAutoResetSignal) {
  Event e(Event::Reset::Auto);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // The thread that misses the signal waits out its 300 ms and gets false, so both joins return
    // and the count stays at 1.
    if (e.wait(300ms)) ++woken;
  };
  std::thread a(waiter), b(waiter);
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(WaitAny, ReportsTheLowestSignalledIndexAndTimesOut) {
  Event a(Event::Reset::Auto), b(Event::Reset::Auto), c(Event::Reset::Manual);
  Waitable* all[] = {&a, &b, &c};
  EXPECT_EQ(platform::wait_any(all, 0ms).kind, WaitResult::Kind::TimedOut);
  c.set();
  b.set();
  // Entries 1 and 2 are both signalled and the lower one wins. Only the reported entry is
  // consumed, so c is still set for the next calls.
  auto r = platform::wait_any(all, 0ms);
  ASSERT_EQ(r.kind, WaitResult::Kind::Signalled);
  EXPECT_EQ(r.index, 1);
  r = platform::wait_any(all, 0ms);
  EXPECT_EQ(r.index, 2);  // b's signal was taken; manual c stays set
  r = platform::wait_any(all, 0ms);
  EXPECT_EQ(r.index, 2);
}

#ifdef _WIN32
// A socket end waited on beside an event: readable data signals its Winsock event.
class SocketReadable : public Waitable {
 public:
  // WSAEventSelect also switches the socket to non-blocking mode.
  explicit SocketReadable(SOCKET s) : s_(s), event_(::WSACreateEvent()) { ::WSAEventSelect(s_, event_, FD_READ); }
  ~SocketReadable() override { ::WSACloseEvent(event_); }
  void* wait_handle() const override { return event_; }
  bool try_consume() override {
    // WSAEnumNetworkEvents hands over the recorded events and resets event_ in the same call.
    // Winsock records FD_READ again only after a receive call, so data that is left unread does
    // not signal a second time.
    WSANETWORKEVENTS events{};
    return ::WSAEnumNetworkEvents(s_, event_, &events) == 0 && (events.lNetworkEvents & FD_READ) != 0;
  }

 private:
  SOCKET s_;
  WSAEVENT event_;
};

// Two connected loopback TCP sockets (Windows has no socketpair).
bool socket_pair(SOCKET pair[2]) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  // The port in `sa` is zero, so bind picks a free one and getsockname writes it back into `sa`
  // for the connect below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return false;
  pair[1] = ::socket(AF_INET, SOCK_STREAM, 0);
  // The connection completes through the listen backlog, so one thread can connect first and
  // accept afterwards.
  if (::connect(pair[1], reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  pair[0] = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  return pair[0] != INVALID_SOCKET;
}

TEST(WaitAny, WaitsOnAnEventBesideASocket) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET pair[2];
  ASSERT_TRUE(socket_pair(pair));
  Event wake(Event::Reset::Auto);
  {
    // The inner scope ends this object, and with it the Winsock event, before the sockets are
    // closed and Winsock is shut down.
    SocketReadable sock(pair[0]);
    Waitable* both[] = {&wake, &sock};
    EXPECT_EQ(platform::wait_any(both, 0ms).kind, WaitResult::Kind::TimedOut);
    auto waiter = std::async(std::launch::async, [&] { return platform::wait_any(both, 10s); });
    ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
    auto r = waiter.get();
    EXPECT_EQ(r.kind, WaitResult::Kind::Signalled);
    EXPECT_EQ(r.index, 1);
    wake.set();
    EXPECT_EQ(platform::wait_any(both, 0ms).index, 0);
  }
  ::closesocket(pair[0]);
  ::closesocket(pair[1]);
  ::WSACleanup();
}
#else
// A socket end waited on beside an event: readable data signals it.
class SocketReadable : public Waitable {
 public:
  explicit SocketReadable(int fd) : fd_(fd) {}
  int wait_descriptor() const override { return fd_; }
  // Nothing is read here, so the descriptor stays ready for as long as the byte is unread.
  bool try_consume() override { return true; }

 private:
  int fd_;
};

TEST(WaitAny, WaitsOnAnEventBesideASocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Event wake(Event::Reset::Auto);
  SocketReadable sock(pair[0]);
  Waitable* both[] = {&wake, &sock};
  EXPECT_EQ(platform::wait_any(both, 0ms).kind, WaitResult::Kind::TimedOut);
  auto waiter = std::async(std::launch::async, [&] { return platform::wait_any(both, 10s); });
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  auto r = waiter.get();
  EXPECT_EQ(r.kind, WaitResult::Kind::Signalled);
  EXPECT_EQ(r.index, 1);
  wake.set();
  // The byte sent above is still unread, so both entries are ready and the lower index wins.
  EXPECT_EQ(platform::wait_any(both, 0ms).index, 0);
  ::close(pair[0]);
  ::close(pair[1]);
}
#endif
