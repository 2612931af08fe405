// The client's worker thread: waits for the wake-up event and, while the socket is open, for
// its network events; turns each batch of events into state changes and event codes; frees
// the client once the owner has released it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/clock.h"
#include "platform/winsock_error.h"
#include "upload/dbg_log.h"
#include "upload/engine/client.h"
#include "upload/engine/socket_error.h"

namespace ne = platform::net_event;
namespace wsa = platform::wsa;

namespace {

constexpr std::uint32_t kStartingThreadId = 0xFFFFFFFFu;  // non-zero until the worker knows its id
// Packets handled per FD_READ before the worker looks at its other events again (a release,
// a close), so that a device flooding replies cannot hold it in one batch. Whole packets go
// over in hand-overs of up to this many: a read of the receive buffer holds about 1,300 of the
// usual 80-byte replies, and each event costs some system calls, so the bound takes one read's
// packets in one or two events.
constexpr int kPacketsPerEvent = 1024;
// The most packets of one hand-over while the close drains what is left (no bound there: the
// drain goes on until nothing whole is left).
constexpr int kPacketsPerDrainBatch = 4096;

std::atomic<int> g_live{0};
std::atomic<void (*)(CClient*)> g_freed_observer{nullptr};

}  // namespace

int CClient::LiveCount() { return g_live.load(); }

void CClient::SetFreedObserver(void (*observer)(CClient*)) { g_freed_observer.store(observer); }

void CClient::StartThread() {
  m_dwThreadID.store(kStartingThreadId);
  m_hThread = std::thread(&CClient::WorkerEntry, this);
  g_live.fetch_add(1);
}

void CClient::StopThread() {
  m_dwThreadID.store(0);
  m_hDummyEvent.set();
  if (m_hThread.joinable()) {
    if (m_hThread.get_id() == std::this_thread::get_id()) m_hThread.detach();  // the worker is freeing its own client
    else m_hThread.join();  // the worker has already left its loop (see Arrive)
  }
}

CClient::~CClient() {
  StopThread();
  g_live.fetch_sub(1);
  if (auto observer = g_freed_observer.load()) observer(this);
}

void CClient::WorkerEntry(CClient* client) { client->WorkerMain(); }

void CClient::WorkerMain() {
  std::uint32_t expected = kStartingThreadId;
  m_dwThreadID.compare_exchange_strong(expected, platform::current_thread_id());

  while (m_dwThreadID.load() != 0) {
    platform::Waitable* objects[] = {&m_hDummyEvent, &m_Socket};
    const std::size_t count = (GetState() & STATE_OPEN) != 0 ? 2 : 1;
    const platform::WaitResult r = platform::wait_any(std::span(objects, count), std::nullopt);

    if (r.kind == platform::WaitResult::Kind::Failed) {
      const int code = wsa::from_errno(r.error);
      DbgMessage(1, "m_dwThreadID %d \r\n", static_cast<int>(m_dwThreadID.load()));
      ReportSocketError(code, "_lpClientthreadSocket WaitFor...");
      continue;
    }
    if (r.kind == platform::WaitResult::Kind::TimedOut) {
      DbgTraceLine("_lpClientthreadSocket WSA_WAIT_TIMEOUT");
      continue;
    }
    if (r.index == 0) {
      if (m_dwThreadID.load() == 0 || m_bRelease.load() != 0) {
        DbgTraceLine("_lpthreadClientSocket DummyEvent THREAD종료를 위한..");
        break;
      }
      if (DeliverCloseAfterSend() != 0) {
        DbgMessage(1, "##### Callback에서 Error리턴을 한경우.. in ClientThread Fail! \r\n");
        break;
      }
      continue;
    }
    if (r.index == 1) {
      if ((GetState() & STATE_OPEN) == 0) continue;
      const EventsOutcome outcome = HandleNetworkEvents();
      if (outcome == EventsOutcome::GoOn) continue;
      if (outcome == EventsOutcome::EnumerateFailed) {
        DbgMessage(1, "##### WSAEnumNetworkEvents in ClientThread Fail! \r\n");
        continue;
      }
      DbgMessage(1, "##### Callback에서 Error리턴을 한경우.. in ClientThread Fail! \r\n");
      break;
    }
    DbgTraceLine("_lpClientthreadSocket WSA_WAIT_UNKNOWN !!!");
    break;
  }
  // Released: the second of Release and this arrival frees the client. Ended for another
  // reason: the client stays with its owner until Release, which then frees it.
  Arrive();
}

int CClient::m_Notify(int code) {
  platform::TimedLockGuard lock(m_hMutexDeliver, lock_bound::kDeliver);
  if (!lock.holds() || m_bRelease.load() != 0) return 0;
  if (m_hNotifyWnd != nullptr) MsgWindowPost(m_hNotifyWnd, m_uNotifyMsg, reinterpret_cast<uintptr_t>(this), code);
  if (m_hNotifyEvent != nullptr && m_pNotifyRecord != nullptr) {
    m_pNotifyRecord->pClient = this;
    m_pNotifyRecord->nCode = code;
    m_hNotifyEvent->set();
  }
  if (m_pfnCallback != nullptr && m_pCallbackRecord != nullptr) {
    m_pCallbackRecord->pClient = this;
    m_pCallbackRecord->nCode = code;
    return m_pfnCallback(m_pCallbackRecord);
  }
  return 0;
}

int CClient::DeliverCloseAfterSend() {
  const int code = m_nCloseAfterSend.exchange(0);
  return code != 0 ? m_Notify(code) : 0;
}

int CClient::DeliverArrivedPackets(std::optional<int> bound, bool& reported) {
  reported = false;
  int result = 0;
  for (int handled = 0; !bound || handled < *bound;) {
    // The whole packets already read go over together, one code for all of them; what is not
    // whole (a header or payload in pieces, a large payload, a bad header) goes packet by packet.
    int size = 0;
    int batched = 0;
    const int most = bound ? *bound - handled : kPacketsPerDrainBatch;
    const std::optional<ReceiveStep> batch = _ReceivingBatch(m_Socket, most, batched, InQueue());
    const ReceiveStep step = batch ? *batch : _ReceivingPacket(m_Socket, size, &InQueue());
    handled += std::max(batched, 1);
    if (step == ReceiveStep::Incomplete) break;
    // Nothing arrived, the peer closed, or a packet without payload that ends what was read.
    const bool nothing = step == ReceiveStep::Nothing;
    if (nothing && (reported || bound == std::nullopt) && !HasBufferedInput()) break;
    if (step == ReceiveStep::BadHeader) _ReceivingPacket(m_Socket, size, nullptr);
    SetStateBits(STATE_READABLE);
    result = m_Notify(_FD_READ);
    reported = true;
    if (result != 0 || step == ReceiveStep::Truncated || step == ReceiveStep::ReadFailed ||
        (nothing && !HasBufferedInput()))
      break;
  }
  return result;
}

CClient::EventsOutcome CClient::HandleNetworkEvents() {
  if (!m_Socket.is_open()) return EventsOutcome::GoOn;
  platform::NetworkEvents events;
  if (m_Socket.enumerate(events) != 0) return EventsOutcome::EnumerateFailed;
  int result = 0;  // the last callback's result

  if ((events.events & ne::kConnect) != 0) {
    const int error = events.error[ne::kConnectBit];
    switch (error) {
      case wsa::kEAFNOSUPPORT: DbgTraceLine("CClient::FD_CONNECT - WSAEAFNOSUPPORT"); break;
      case wsa::kECONNREFUSED: DbgTraceLine("CClient::FD_CONNECT - WSAECONNREFUSED"); break;
      case wsa::kENETUNREACH: DbgTraceLine("CClient::FD_CONNECT - WSAENETUNREACH"); break;
      case wsa::kENOBUFS: DbgTraceLine("CClient::FD_CONNECT - WSAENOBUFS"); break;
      case wsa::kETIMEDOUT: DbgTraceLine("CClient::FD_CONNECT - WSAETIMEDOUT"); break;
      case wsa::kNoError: DbgTraceLine("CClient::FD_CONNECT - Success!"); break;
      default: break;
    }
    if (error == wsa::kNoError) {
      UpdateState(STATE_CONNECTING, STATE_CONNECTED);
      result = m_Notify(_FD_CONNECT);
    } else {
      ClearStateBits(STATE_CONNECTED | STATE_CONNECTING);
      result = m_Notify(error == wsa::kECONNREFUSED ? _FD_CONNECT_WSAECONNREFUSED : _FD_CONNECT_WSAETIMEDOUT);
    }
  }

  if ((events.events & ne::kWrite) != 0) {
    const int error = events.error[ne::kWriteBit];
    if (error == wsa::kENETDOWN) DbgTraceLine("CClient::FD_WRITE - WSAENETDOWN");
    if (error == wsa::kNoError) {
      UpdateState(STATE_SEND_PENDING, STATE_WRITABLE, STATE_CONNECTED);  // only while connected
      result = m_Notify(_FD_WRITE_WRITABLE);
    } else {
      ClearStateBits(STATE_WRITABLE | STATE_SEND_PENDING);
      result = m_Notify(_FD_WRITE_WSAENETDOWN);
    }
  }

  if ((events.events & ne::kRead) != 0) {
    const int error = events.error[ne::kReadBit];
    if (error == wsa::kENETDOWN) DbgTraceLine("CClient::FD_READ - WSAENETDOWN");
    if (error == wsa::kNoError) {
      bool reported = false;
      result = DeliverArrivedPackets(kPacketsPerEvent, reported);
      // Nothing whole yet: no code. A close in the same batch is still handled below.
      if (!reported && (events.events & ne::kClose) == 0) return EventsOutcome::GoOn;
      // Packets left in the read-ahead buffer by the per-event bound wake the worker again.
      if (HasBufferedInput()) m_Socket.repost_read();
    } else {
      ClearStateBits(STATE_READABLE);
      result = m_Notify(_FD_READ_WSAENETDOWN);
    }
  }

  if ((events.events & ne::kClose) != 0) {
    const int error = events.error[ne::kCloseBit];
    switch (error) {
      case wsa::kENETDOWN: DbgMessage(1, "CClient::FD_CLOSE - WSAENETDOWN \r\n"); break;
      case wsa::kECONNRESET: DbgMessage(1, "CClient::FD_CLOSE - WSAECONNRESET \r\n"); break;
      case wsa::kECONNABORTED: DbgMessage(1, "CClient::FD_CLOSE - WSAECONNABORTED \r\n"); break;
      case wsa::kNoError: DbgMessage(1, "CClient::FD_CLOSE - Success! \r\n"); break;
      default: break;
    }
    // Drain: every packet still unread is queued and reported before the close.
    bool reported = false;
    DeliverArrivedPackets(std::nullopt, reported);
    ClearStateBits(STATE_CONNECTED);
    int code = _FD_CLOSE_WSAECONNABORTED;
    if (error == wsa::kNoError) code = _FD_CLOSE;
    else if (error == wsa::kECONNRESET) code = _FD_CLOSE_WSAECONNRESET;
    else if (error == wsa::kENETDOWN) code = _FD_CLOSE_WSAENETDOWN;
    if (code != _FD_CLOSE) {
      if (m_bTxIdle.load() == 0) m_hTxEvent.set();  // the connection failed: the send ends too
      result = m_Notify(code);
    } else if (m_bTxIdle.load() == 0) {
      // The peer only shut its sending side and still reads the packet going out: the send
      // goes on, and the close is reported when it has ended (EndOfSend wakes the worker).
      m_nCloseAfterSend.store(code);
      if (m_bTxIdle.load() != 0) result = DeliverCloseAfterSend();  // it ended meanwhile
    } else {
      result = m_Notify(code);
    }
  }

  // Events that are only written to the log.
  struct LogOnly {
    unsigned event;
    int bit;
    const char* down;
    const char* success;
  };
  static constexpr LogOnly kLogOnly[] = {
      {ne::kAddressListChange, ne::kAddressListChangeBit, "CClient::FD_ADDRESS_LIST_CHANGE - WSAENETDOWN",
       "CClient::FD_ADDRESS_LIST_CHANGE - Success!"},
      {ne::kOob, ne::kOobBit, "CClient::FD_OOB - WSAENETDOWN", "CClient::FD_OOB - Success!"},
      {ne::kQos, ne::kQosBit, "CClient::FD_QOS - WSAENETDOWN", "CClient::FD_QOS - Success!"},
      {ne::kGroupQos, ne::kGroupQosBit, "CClient::FD_GROUP_QOS - WSAENETDOWN", "CClient::FD_GROUP_QOS - Success!"},
      {ne::kAccept, ne::kAcceptBit, "CClient::FD_ACCEPT - WSAENETDOWN", "CClient::FD_ACCEPT - Success!"},
  };
  if ((events.events & ne::kRoutingInterfaceChange) != 0) {
    const int error = events.error[ne::kRoutingInterfaceChangeBit];
    if (error == wsa::kENETDOWN) DbgTraceLine("CClient::FD_ROUTING_INTERFACE_CHANGE - WSAENETDOWN");
    if (error == wsa::kENETUNREACH) DbgTraceLine("CClient::FD_ROUTING_INTERFACE_CHANGE - WSAENETUNREACH");
  }
  for (const LogOnly& entry : kLogOnly) {
    if ((events.events & entry.event) == 0) continue;
    const int error = events.error[entry.bit];
    if (error == wsa::kENETDOWN) DbgTraceLine("%s", entry.down);
    if (error == wsa::kNoError) DbgTraceLine("%s", entry.success);
  }
  return result == 0 ? EventsOutcome::GoOn : EventsOutcome::OwnerStopped;
}
