// A non-blocking IPv4 TCP client socket whose network events are recorded, one Winsock error
// code each, and handed out (and forgotten) by enumerate(), as with an event-select socket:
//
//   FD_CONNECT  once per connection attempt, with the outcome (0 or the Winsock error);
//   FD_WRITE    at the first writability after the connection, and again after a gather send
//               that returned without completing;
//   FD_READ     while unread data waits; recorded again after each receive() that leaves data;
//   FD_CLOSE    once, with 0 (the peer closed), 10050, 10053 or 10054.
//
// The socket is a Waitable: it counts as signalled while recorded events wait for enumerate(),
// so a thread waits on it and on an Event together, without a time-out and without polling.
// Every error comes out as its Winsock number (winsock_error.h). On Windows the events are
// Winsock's own (WSAEventSelect, WSAEnumNetworkEvents) and the gather send is an overlapped
// WSASend; elsewhere a poll set stands in for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "platform/event.h"

namespace platform {

// Network event bits, with the numbers of the event-select interface.
namespace net_event {
inline constexpr unsigned kRead = 0x01;
inline constexpr unsigned kWrite = 0x02;
inline constexpr unsigned kOob = 0x04;
inline constexpr unsigned kAccept = 0x08;
inline constexpr unsigned kConnect = 0x10;
inline constexpr unsigned kClose = 0x20;
inline constexpr unsigned kQos = 0x40;
inline constexpr unsigned kGroupQos = 0x80;
inline constexpr unsigned kRoutingInterfaceChange = 0x100;
inline constexpr unsigned kAddressListChange = 0x200;
inline constexpr unsigned kAll = 0x3FF;
// Index of an event's error code in NetworkEvents::error (the bit's position).
inline constexpr int kReadBit = 0, kWriteBit = 1, kOobBit = 2, kAcceptBit = 3, kConnectBit = 4, kCloseBit = 5,
                     kQosBit = 6, kGroupQosBit = 7, kRoutingInterfaceChangeBit = 8, kAddressListChangeBit = 9;
inline constexpr int kCount = 10;
}  // namespace net_event

// The events recorded since the last enumeration, with one Winsock error code per event.
struct NetworkEvents {
  unsigned events = 0;
  int error[net_event::kCount] = {};
};

// One piece of a gather send; the bytes are borrowed for the duration of the call.
struct ConstBuffer {
  const void* data;
  std::size_t size;
};

class NetEventRecord;  // the state of the events, the same on every system

class NetEventSocket final : public Waitable {
 public:
#ifdef _WIN32
  using NativeSocket = std::uintptr_t;  // a SOCKET
#else
  using NativeSocket = int;  // a descriptor
#endif

  NetEventSocket();
  ~NetEventSocket() override;  // closes the socket if it is still open
  NetEventSocket(const NetEventSocket&) = delete;
  NetEventSocket& operator=(const NetEventSocket&) = delete;

  // Creates the socket. 0, or the Winsock error (10093 while the socket layer is not started;
  // 10037 is not used: a second open() while one is open gives 10056).
  int open();
  // Takes over the descriptor of an already connected stream socket (one end of a socket pair
  // made by a test harness, say) as if a connection had just been made; the descriptor is made
  // non-blocking and closed with this object. 0; 10056 while a socket is open.
  int adopt_connected(NativeSocket descriptor);
  bool is_open() const;
  // A number naming the socket in log lines; 0 when there is none.
  unsigned long handle_value() const;

  // Binds to the dotted IPv4 address (null or empty: any) and port (0: any). 0 or the error
  // (10049 for a text that is not a dotted IPv4 address or not a local address).
  int bind(const char* address, std::uint16_t port);
  // Starts recording the events of the mask (net_event::kAll for all of them).
  void select_events(unsigned mask);

  // Starts a connection. As on a non-blocking event-select socket the outcome arrives as
  // FD_CONNECT: the result is 10035 (under way) also when the system decided at once, 10037
  // while an attempt is under way, 10056 when connected; errors that concern the call itself
  // (a text that is not an address 10049, a closed socket 10038, ...) come back directly.
  int connect(const char* address, std::uint16_t port);
  // Tests for writability within the bound; 0 with `writable` set, or the Winsock error.
  int poll_writable(std::chrono::microseconds bound, bool& writable);

  // Hands out the events recorded so far and forgets them. 0, or 10038 without a socket.
  int enumerate(NetworkEvents& out);

  // Reads up to `length` bytes of what is there. 0 with `received` > 0; 0 with `received` == 0
  // when the peer has closed; 10035 when nothing waits; any other Winsock error.
  int receive(void* buffer, std::size_t length, std::size_t& received);
  // Records FD_READ again, for a reader that has read ahead and still holds input of its own to
  // handle: the next wait wakes for it even when the socket itself has nothing more.
  void repost_read();

  // Sends the pieces one after the other as one stream of bytes, without copying them, waiting
  // for writability as often as needed. Returns 0 once every byte is handed to the system;
  // 996 when `abort` was signalled first; 10060 when the socket accepted nothing for
  // `stall_bound` (none: no bound); any other Winsock error of the send.
  int send_gather(std::span<const ConstBuffer> pieces, Event& abort,
                  std::optional<std::chrono::milliseconds> stall_bound);
  // Gives up the connection from this side, for a stream that can carry nothing more (a packet
  // was cut off in the middle): the peer reads what was sent and then the end of the stream,
  // and FD_CLOSE is recorded with 10053 unless a close has been recorded already. The socket
  // stays open until close().
  void abort_stream();

  // Closes the socket: 0, or the Winsock error (10038 when there is none). Recorded events
  // are forgotten.
  int close();

  // Waitable: signalled while recorded events wait for enumerate().
#ifdef _WIN32
  void* wait_handle() const override { return event_; }
#else
  int wait_descriptor() const override { return epoll_fd_; }
#endif
  bool try_consume() override;

 private:
  // Whatever the caller may wait for goes through record_; each form calls signal_locked when
  // the record says that an event was recorded.
  void signal_locked(bool recorded);
  void harvest_locked();
#ifdef _WIN32
  void send_not_completed();

  static constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET
  mutable std::mutex mutex_;
  void* event_ = nullptr;  // the WSAEVENT: Winsock sets it, and so does an event recorded here
  NativeSocket socket_ = kNoSocket;
#else
  void update_interest_locked();
  bool data_waiting_locked() const;

  mutable std::mutex mutex_;
  int epoll_fd_ = -1;
  Event signal_{Event::Reset::Manual};  // set while recorded events wait
  int fd_ = -1;
  bool read_armed_ = false;
  bool write_armed_ = false;
  unsigned registered_ = 0;  // the interest the socket is registered with
#endif
  std::unique_ptr<NetEventRecord> record_;
};

}  // namespace platform
