// The client's worker thread: waits for the wake-up event and, while the socket is open, for
// its network events; turns each batch of events into state changes and event codes; frees
// the client once the owner has released it.
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/clock.h"
#include "upload/engine/client.h"
#include "upload/dbg_log.h"
#include "upload/engine/socket_error.h"
#include "platform/winsock_error.h"

using namespace std::chrono_literals;
namespace ne = platform::net_event;

namespace {

constexpr std::uint32_t kStartingThreadId = 0xFFFFFFFFu;  // non-zero until the worker knows its id
constexpr std::chrono::milliseconds kDeliverLockBound = 10000ms;
// Packets handled per FD_READ before the worker looks at its other events again (a release,
// a close), so that a device flooding replies cannot hold it in one batch.
constexpr int kPacketsPerEvent = 256;

std::atomic<int> g_live{0};
std::atomic<void (*)(CClient*)> g_freed_observer{nullptr};

}  // namespace

int CClient::LiveCount() { return g_live.load(); }

void CClient::SetFreedObserver(void (*observer)(CClient*)) { g_freed_observer.store(observer); }

int CClient::m_StartThread() {
  m_dwThreadID.store(kStartingThreadId);
  m_hThread = std::thread(&CClient::_lpClientthreadSocket, this);
  g_live.fetch_add(1);
  return 0;
}

void CClient::m_StopThread() {
  m_dwThreadID.store(0);
  m_hDummyEvent.set();
  if (m_hThread.joinable()) {
    if (m_hThread.get_id() == std::this_thread::get_id())
      m_hThread.detach();  // the worker is freeing its own client
    else
      m_hThread.join();  // the worker has already left its loop (see Arrive)
  }
}

CClient::~CClient() {
  m_StopThread();
  g_live.fetch_sub(1);
  if (auto observer = g_freed_observer.load()) observer(this);
}

void CClient::_lpClientthreadSocket(CClient* client) { client->WorkerMain(); }

void CClient::WorkerMain() {
  std::uint32_t expected = kStartingThreadId;
  m_dwThreadID.compare_exchange_strong(expected, platform::current_thread_id());

  while (m_dwThreadID.load() != 0) {
    std::uint32_t state = 0;
    GetState(state);
    platform::Waitable* objects[] = {&m_hDummyEvent, &m_Socket};
    const std::size_t count = (state & STATE_OPEN) != 0 ? 2 : 1;
    const platform::WaitResult r = platform::wait_any(std::span(objects, count), std::nullopt);

    if (r.kind == platform::WaitResult::Kind::Failed) {
      const int code = platform::wsa::from_errno(r.error);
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
      GetState(state);
      if ((state & STATE_OPEN) == 0) continue;
      const int result = m_HandleNetworkEvents();
      if (result == 0) continue;
      if (result == -22) {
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
  platform::TimedLockGuard lock(m_hMutexDeliver, kDeliverLockBound);
  if (!lock.holds() || m_bRelease.load() != 0) return 0;
  if (m_hNotifyWnd != nullptr && m_hNotifyWnd->post != nullptr)
    m_hNotifyWnd->post(m_hNotifyWnd, m_uNotifyMsg, reinterpret_cast<uintptr_t>(this), code);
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

int CClient::m_DeliverArrivedPackets(std::optional<int> bound, bool& reported) {
  reported = false;
  int result = 0;
  for (int handled = 0; !bound || handled < *bound; ++handled) {
    int taken = 0, size = 0;
    const int r = _ReceivingPacket(m_Socket, taken, size, &m_InQue);
    if (r == kIncomplete) break;
    // Nothing arrived, the peer closed, or a packet without payload that ends what was read.
    const bool nothing = r == 0 && taken == 0;
    if (nothing && (reported || bound == std::nullopt) && !HasBufferedInput()) break;
    if (r == -5) _ReceivingPacket(m_Socket, taken, size, nullptr);
    SetStateBits(STATE_READABLE);
    result = m_Notify(_FD_READ);
    reported = true;
    if (result != 0 || r == -4 || r == -10 || (nothing && !HasBufferedInput())) break;
  }
  return result;
}

int CClient::m_HandleNetworkEvents() {
  if (!m_Socket.is_open()) return 0;
  platform::NetworkEvents events;
  if (m_Socket.enumerate(events) != 0) return -22;
  int result = 0;

  if ((events.events & ne::kConnect) != 0) {
    const int error = events.error[ne::kConnectBit];
    switch (error) {
      case 10047: DbgTraceLine("CClient::FD_CONNECT - WSAEAFNOSUPPORT"); break;
      case 10061: DbgTraceLine("CClient::FD_CONNECT - WSAECONNREFUSED"); break;
      case 10051: DbgTraceLine("CClient::FD_CONNECT - WSAENETUNREACH"); break;
      case 10055: DbgTraceLine("CClient::FD_CONNECT - WSAENOBUFS"); break;
      case 10060: DbgTraceLine("CClient::FD_CONNECT - WSAETIMEDOUT"); break;
      case 0: DbgTraceLine("CClient::FD_CONNECT - Success!"); break;
      default: break;
    }
    if (error == 0) {
      {
        platform::TimedLockGuard lock(m_hMutexState, 5000ms);
        if (lock.result() == platform::LockResult::Obtained) m_dwState.store((m_dwState.load() & ~STATE_CONNECTING) | STATE_CONNECTED);
      }
      result = m_Notify(_FD_CONNECT);
    } else {
      ClearStateBits(STATE_CONNECTED | STATE_CONNECTING);
      result = m_Notify(error == 10061 ? _FD_CONNECT_WSAECONNREFUSED : _FD_CONNECT_WSAETIMEDOUT);
    }
  }

  if ((events.events & ne::kWrite) != 0) {
    const int error = events.error[ne::kWriteBit];
    if (error == 10050) DbgTraceLine("CClient::FD_WRITE - WSAENETDOWN");
    if (error == 0) {
      {
        platform::TimedLockGuard lock(m_hMutexState, 5000ms);
        if (lock.result() == platform::LockResult::Obtained && (m_dwState.load() & STATE_CONNECTED) != 0)
          m_dwState.store((m_dwState.load() | STATE_WRITABLE) & ~STATE_SEND_PENDING);
      }
      result = m_Notify(_FD_WRITE_WRITABLE);
    } else {
      ClearStateBits(STATE_WRITABLE);
      ClearStateBits(STATE_SEND_PENDING);
      result = m_Notify(_FD_WRITE_WSAENETDOWN);
    }
  }

  if ((events.events & ne::kRead) != 0) {
    const int error = events.error[ne::kReadBit];
    if (error == 10050) DbgTraceLine("CClient::FD_READ - WSAENETDOWN");
    if (error == 0) {
      bool reported = false;
      result = m_DeliverArrivedPackets(kPacketsPerEvent, reported);
      // Nothing whole yet: no code. A close in the same batch is still handled below.
      if (!reported && (events.events & ne::kClose) == 0) return 0;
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
      case 10050: DbgMessage(1, "CClient::FD_CLOSE - WSAENETDOWN \r\n"); break;
      case 10054: DbgMessage(1, "CClient::FD_CLOSE - WSAECONNRESET \r\n"); break;
      case 10053: DbgMessage(1, "CClient::FD_CLOSE - WSAECONNABORTED \r\n"); break;
      case 0: DbgMessage(1, "CClient::FD_CLOSE - Success! \r\n"); break;
      default: break;
    }
    // Drain: every packet still unread is queued and reported before the close.
    bool reported = false;
    m_DeliverArrivedPackets(std::nullopt, reported);
    ClearStateBits(STATE_CONNECTED);
    int code = _FD_CLOSE_WSAECONNABORTED;
    if (error == 0) code = _FD_CLOSE;
    else if (error == 10054) code = _FD_CLOSE_WSAECONNRESET;
    else if (error == 10050) code = _FD_CLOSE_WSAENETDOWN;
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
    if (error == 10050) DbgTraceLine("CClient::FD_ROUTING_INTERFACE_CHANGE - WSAENETDOWN");
    if (error == 10051) DbgTraceLine("CClient::FD_ROUTING_INTERFACE_CHANGE - WSAENETUNREACH");
  }
  for (const LogOnly& entry : kLogOnly) {
    if ((events.events & entry.event) == 0) continue;
    const int error = events.error[entry.bit];
    if (error == 10050) DbgTraceLine("%s", entry.down);
    if (error == 0) DbgTraceLine("%s", entry.success);
  }
  return result;
}
