#include "platform/net_event_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/common/net_event_address.h"
#include "platform/common/net_event_record.h"
#include "platform/socket_layer.h"
#include "platform/winsock_error.h"

namespace platform {
namespace {

// What Winsock is always asked for, whatever the caller selects: the outcome of a connection
// and its end, which this object needs for its own state. Events outside the caller's mask are
// not recorded for it.
constexpr long kAlwaysSelected = FD_CONNECT | FD_CLOSE;

// One overlapped send hands the system at most this much, so that a stall is seen within the
// bound: the send of a piece completes as soon as the system has taken it.
constexpr std::size_t kSendSlice = std::size_t{1} << 20;

}  // namespace

NetEventSocket::NetEventSocket() : event_(::WSACreateEvent()), record_(std::make_unique<NetEventRecord>()) {
  if (event_ == WSA_INVALID_EVENT) throw std::runtime_error("WSACreateEvent failed");
}

NetEventSocket::~NetEventSocket() {
  close();
  ::WSACloseEvent(event_);
}

int NetEventSocket::open() {
  std::lock_guard lock(mutex_);
  if (socket_ != kNoSocket) return wsa::kEISCONN;
  if (!SocketLayer::started()) return wsa::kNOTINITIALISED;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Event select also makes the socket non-blocking.
  if (::WSAEventSelect(s, event_, kAlwaysSelected) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    return error;
  }
  socket_ = s;
  record_->restart(NetEventRecord::Start::Unconnected);
  ::WSAResetEvent(event_);
  return 0;
}

int NetEventSocket::adopt_connected(NativeSocket descriptor) {
  std::lock_guard lock(mutex_);
  if (socket_ != kNoSocket) return wsa::kEISCONN;
  const SOCKET s = static_cast<SOCKET>(descriptor);
  if (s == INVALID_SOCKET) return wsa::kENOTSOCK;
  if (::WSAEventSelect(s, event_, kAlwaysSelected) != 0) return ::WSAGetLastError();
  socket_ = descriptor;
  record_->restart(NetEventRecord::Start::Connected);
  return 0;
}

bool NetEventSocket::is_open() const {
  std::lock_guard lock(mutex_);
  return socket_ != kNoSocket;
}

unsigned long NetEventSocket::handle_value() const {
  std::lock_guard lock(mutex_);
  return socket_ != kNoSocket ? static_cast<unsigned long>(socket_ & 0xFFFFFFFFu) : 0;
}

int NetEventSocket::bind(const char* address, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return wsa::kENOTSOCK;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const std::optional<std::uint32_t> local_ip = local_address(address);
  if (!local_ip) return wsa::kEADDRNOTAVAIL;
  local.sin_addr.s_addr = htonl(*local_ip);
  if (::bind(static_cast<SOCKET>(socket_), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return ::WSAGetLastError();
  return 0;
}

void NetEventSocket::select_events(unsigned mask) {
  std::lock_guard lock(mutex_);
  record_->select(mask);
  if (socket_ == kNoSocket) return;
  const long wanted = static_cast<long>(mask & net_event::kAll) | kAlwaysSelected;
  ::WSAEventSelect(static_cast<SOCKET>(socket_), event_, wanted);
  // A connected socket that can send already: the first writability is recorded now, as
  // Winsock does at the connection itself.
  if (record_->live() && record_->selected(net_event::kWrite)) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<SOCKET>(socket_), &writable);
    timeval now{0, 0};
    if (::select(0, nullptr, &writable, nullptr, &now) == 1) signal_locked(record_->record(net_event::kWriteBit, 0));
  }
}

int NetEventSocket::connect(const char* address, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return wsa::kENOTSOCK;
  harvest_locked();  // an outcome that has arrived settles the state first
  if (const int refusal = record_->connect_refusal(); refusal != 0) return refusal;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  const std::optional<std::uint32_t> peer_ip = peer_address(address);
  if (!peer_ip) return wsa::kEADDRNOTAVAIL;
  peer.sin_addr.s_addr = htonl(*peer_ip);
  if (::connect(static_cast<SOCKET>(socket_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    record_->connect_started();  // FD_CONNECT follows all the same
    return wsa::kEWOULDBLOCK;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    record_->connect_started();
    return wsa::kEWOULDBLOCK;
  }
  return error;
}

int NetEventSocket::poll_writable(std::chrono::microseconds bound, bool& writable) {
  SOCKET s;
  {
    std::lock_guard lock(mutex_);
    s = static_cast<SOCKET>(socket_);
  }
  writable = false;
  if (s == INVALID_SOCKET) return wsa::kENOTSOCK;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  const long long us = std::max<long long>(bound.count(), 0);
  timeval timeout{static_cast<long>(std::min<long long>(us / 1000000, 0x7FFFFFFF)), static_cast<long>(us % 1000000)};
  const int n = ::select(0, nullptr, &set, nullptr, &timeout);
  if (n == SOCKET_ERROR) return ::WSAGetLastError();
  writable = n == 1;
  return 0;
}

int NetEventSocket::enumerate(NetworkEvents& out) {
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return wsa::kENOTSOCK;
  // Reset first, then ask Winsock: an event that arrives after its answer sets the event again.
  ::WSAResetEvent(event_);
  harvest_locked();
  out = record_->take();
  return 0;
}

int NetEventSocket::receive(void* buffer, std::size_t length, std::size_t& received) {
  std::lock_guard lock(mutex_);
  received = 0;
  if (socket_ == kNoSocket) return wsa::kENOTSOCK;
  const int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
  // The receive makes FD_READ recordable again; Winsock records it at once if data is left.
  const int n = ::recv(static_cast<SOCKET>(socket_), static_cast<char*>(buffer), chunk, 0);
  if (n == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    record_->connection_error(error);  // kept if it ends the connection
    return error;
  }
  received = static_cast<std::size_t>(n);
  return 0;
}

// The pieces go out as overlapped WSASend calls of at most kSendSlice bytes each, straight from
// the caller's buffers; each waits for its completion event, the abort event and the stall
// bound. A send given up is cancelled and waited for before returning, so the system never
// reads the caller's buffers after this call.
int NetEventSocket::send_gather(std::span<const ConstBuffer> pieces, Event& abort,
                                std::optional<std::chrono::milliseconds> stall_bound) {
  SOCKET s;
  {
    std::lock_guard lock(mutex_);
    s = static_cast<SOCKET>(socket_);
  }
  if (s == INVALID_SOCKET) return wsa::kENOTSOCK;

  Event completed(Event::Reset::Manual);
  std::size_t piece = 0, offset = 0;  // the next byte to send
  std::vector<WSABUF> slice;
  while (piece < pieces.size()) {
    if (pieces[piece].size == offset) {
      ++piece;
      offset = 0;
      continue;
    }
    // The next slice: up to kSendSlice bytes from the pieces that follow.
    slice.clear();
    std::size_t p = piece, o = offset, bytes = 0;
    while (p < pieces.size() && bytes < kSendSlice) {
      const std::size_t take = std::min(pieces[p].size - o, kSendSlice - bytes);
      if (take > 0)
        slice.push_back(
            WSABUF{static_cast<ULONG>(take), const_cast<char*>(static_cast<const char*>(pieces[p].data) + o)});
      bytes += take;
      o += take;
      if (o == pieces[p].size) {
        ++p;
        o = 0;
      }
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = completed.wait_handle();
    completed.reset();
    DWORD sent = 0, flags = 0;
    if (::WSASend(s, slice.data(), static_cast<DWORD>(slice.size()), nullptr, 0, &overlapped, nullptr) != 0) {
      const int error = ::WSAGetLastError();
      if (error != WSA_IO_PENDING) {
        std::lock_guard lock(mutex_);
        record_->connection_error(error);
        return error;
      }
    }
    // A slice the system has taken wins over the abort: as with a non-blocking send, the abort
    // is looked at only once the socket cannot take more.
    Waitable* objects[] = {&completed, &abort};
    const WaitResult r = wait_any(objects, stall_bound);
    if (r.kind != WaitResult::Kind::Signalled || r.index == 1) {
      // Given up: cancel the send and wait until the system lets go of the buffers.
      ::CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
      ::WSAGetOverlappedResult(s, &overlapped, &sent, TRUE, &flags);
      send_not_completed();
      if (r.kind == WaitResult::Kind::TimedOut) return wsa::kETIMEDOUT;
      if (r.kind == WaitResult::Kind::Failed) return r.error;
      return wsa::kIoIncomplete;
    }
    if (!::WSAGetOverlappedResult(s, &overlapped, &sent, FALSE, &flags)) {
      const int error = ::WSAGetLastError();
      std::lock_guard lock(mutex_);
      record_->connection_error(error);
      return error;
    }
    // Move on by what the system took (all of the slice, unless the connection ended).
    std::size_t left = sent;
    while (left > 0 && piece < pieces.size()) {
      const std::size_t in_piece = pieces[piece].size - offset;
      if (left >= in_piece) {
        left -= in_piece;
        ++piece;
        offset = 0;
      } else {
        offset += left;
        left = 0;
      }
    }
    if (sent == 0) return wsa::kECONNRESET;  // nothing taken: the connection cannot carry more
  }
  return 0;
}

// A send that returned without completing: the socket is to be reported writable again.
void NetEventSocket::send_not_completed() {
  std::lock_guard lock(mutex_);
  if (record_->live()) signal_locked(record_->record(net_event::kWriteBit, 0));
}

void NetEventSocket::abort_stream() {
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return;
  ::shutdown(static_cast<SOCKET>(socket_), SD_SEND);
  harvest_locked();  // a close that has already happened keeps its own code
  signal_locked(record_->abort());
}

int NetEventSocket::close() {
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return wsa::kENOTSOCK;
  const SOCKET s = static_cast<SOCKET>(socket_);
  ::WSAEventSelect(s, nullptr, 0);
  const int error = ::closesocket(s) != 0 ? ::WSAGetLastError() : 0;
  socket_ = kNoSocket;
  record_->restart(NetEventRecord::Start::Unconnected);
  ::WSAResetEvent(event_);
  return error;
}

bool NetEventSocket::try_consume() {
  std::lock_guard lock(mutex_);
  if (socket_ != kNoSocket) harvest_locked();
  // Asking Winsock reset the event; it stays set while recorded events wait for enumerate().
  const bool waiting = record_->waiting();
  if (waiting) ::WSASetEvent(event_);
  return waiting;
}

void NetEventSocket::signal_locked(bool recorded) {
  if (recorded) ::WSASetEvent(event_);
}

// Takes what Winsock has recorded into this object's record (and resets the event). After a
// close has been recorded, nothing more is: the close is the connection's last event.
void NetEventSocket::harvest_locked() {
  WSANETWORKEVENTS native{};
  if (::WSAEnumNetworkEvents(static_cast<SOCKET>(socket_), event_, &native) != 0) return;
  const long events = native.lNetworkEvents;
  if (events & FD_CONNECT) signal_locked(record_->connect_outcome(native.iErrorCode[FD_CONNECT_BIT]));
  if (!record_->live()) return;
  if (events & FD_WRITE) signal_locked(record_->record(net_event::kWriteBit, native.iErrorCode[FD_WRITE_BIT]));
  if (events & FD_READ) signal_locked(record_->record(net_event::kReadBit, native.iErrorCode[FD_READ_BIT]));
  if (events & FD_OOB) signal_locked(record_->record(net_event::kOobBit, native.iErrorCode[FD_OOB_BIT]));
  if (events & FD_CLOSE) {
    int error = native.iErrorCode[FD_CLOSE_BIT];
    if (error == 0) {
      // Some Winsock implementations (wine's) report a reset as a plain close; a look at the
      // stream, which takes nothing from it, tells the two apart.
      char byte;
      if (::recv(static_cast<SOCKET>(socket_), &byte, 1, MSG_PEEK) == SOCKET_ERROR) {
        const int peek_error = ::WSAGetLastError();
        if (peek_error != WSAEWOULDBLOCK) error = peek_error;
      }
    }
    signal_locked(record_->close(error));
  }
}

}  // namespace platform
