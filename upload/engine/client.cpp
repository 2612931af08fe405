#include "upload/engine/client.h"

#include <chrono>
#include <cstring>
#include <new>

#include "upload/dbg_log.h"
#include "upload/engine/socket_error.h"
#include "platform/winsock_error.h"

using namespace std::chrono_literals;
namespace wsa = platform::wsa;

namespace {

constexpr std::chrono::milliseconds kStateLockBound = 5000ms;
constexpr std::chrono::milliseconds kTxLockBound = 10000ms;
constexpr std::chrono::milliseconds kDeliverLockBound = 10000ms;  // SetNotifyTargets

int state_lock_code(platform::LockResult r) {
  switch (r) {
    case platform::LockResult::Obtained: return 0;
    case platform::LockResult::Abandoned: return -2;
    default: return -1;
  }
}

}  // namespace

CClient* CClient::Create() {
  try {
    return new CClient();
  } catch (...) {
    return nullptr;
  }
}

CClient::CClient() {
  m_StartThread();
}

// --- state word ---

int CClient::GetState(std::uint32_t& value) {
  value = m_dwState.load();
  return 0;
}

int CClient::SetState(std::uint32_t value) {
  platform::TimedLockGuard lock(m_hMutexState, kStateLockBound);
  if (lock.result() != platform::LockResult::Obtained) return state_lock_code(lock.result());
  m_dwState.store(value);
  return 0;
}

int CClient::SetStateBits(std::uint32_t mask) {
  // Bits already set (FD_READ sets the same bit for every packet) need no lock: at the moment of
  // this read the change is already made.
  if ((m_dwState.load() & mask) == mask) return 0;
  platform::TimedLockGuard lock(m_hMutexState, kStateLockBound);
  if (lock.result() != platform::LockResult::Obtained) return state_lock_code(lock.result());
  m_dwState.store(m_dwState.load() | mask);
  return 0;
}

int CClient::ClearStateBits(std::uint32_t mask) {
  platform::TimedLockGuard lock(m_hMutexState, kStateLockBound);
  if (lock.result() != platform::LockResult::Obtained) return state_lock_code(lock.result());
  m_dwState.store(m_dwState.load() & ~mask);
  return 0;
}

int CClient::SetNotifyTargets(HMSGWND window, unsigned message, platform::Event* event, CLIENTNOTIFY* eventRecord,
                              CLIENTCALLBACK callback, CLIENTNOTIFY* callbackRecord) {
  platform::TimedLockGuard lock(m_hMutexDeliver, kDeliverLockBound);
  if (!lock.holds()) return -1;
  m_hNotifyWnd = window;
  m_uNotifyMsg = message;
  m_hNotifyEvent = event;
  m_pNotifyRecord = eventRecord;
  m_pfnCallback = callback;
  m_pCallbackRecord = callbackRecord;
  return 0;
}

// --- socket ---

int CClient::_TCPOpen(const char* localAddress, int localPort) {
  if (m_Socket.is_open()) return -1;
  int error = m_Socket.open();
  if (error != 0) {
    ReportSocketError(error, "CClient::_TCPOpen(WSASocket)");
    return -2;
  }
  error = localPort < 0 || localPort > 65535 ? wsa::kEINVAL : m_Socket.bind(localAddress, static_cast<std::uint16_t>(localPort));
  if (error != 0) {
    ReportSocketError(error, "CClient::_TCPOpen(bind)");
    m_Close();
    return -3;
  }
  ResetReceiveState();  // a new socket starts a new stream
  m_bStreamCut.store(0);
  m_nCloseAfterSend.store(0);
  SetStateBits(STATE_OPEN);
  m_Socket.select_events(platform::net_event::kAll);
  m_hDummyEvent.set();  // the worker starts watching the socket
  DbgTraceLine("CClient::_TCPOpen sock %Xh", static_cast<unsigned>(m_Socket.handle_value()));
  return 0;
}

int CClient::m_Connect(const char* address, int port) {
  std::uint32_t state = 0;
  GetState(state);
  if ((state & (STATE_CONNECTED | STATE_CONNECTING)) != 0) return -1;
  DbgMessage(1, "CClient::m_Connect Begin \r\n");
  if (address == nullptr || std::strlen(address) > 15 || port < 0 || port > 65535) {
    DbgTraceLine("CClient::m_Connect End(5)");
    return -5;
  }
  const unsigned sock = static_cast<unsigned>(m_Socket.handle_value());
  // Connecting is marked before the attempt: on loopback the outcome can be handled by the
  // worker before connect() has even returned here.
  SetStateBits(STATE_CONNECTING);
  const int error = m_Socket.connect(address, static_cast<std::uint16_t>(port));
  if (error != 0) {
    DbgTraceLine("CClient::m_Connect sock %Xh - Connecting to %s:%d", sock, address, port);
    ReportSocketError(error, "CClient::m_Connect");
    switch (error) {
      case wsa::kEWOULDBLOCK: {
        bool writable = false;
        if (m_Socket.poll_writable(std::chrono::microseconds(1), writable) != 0) {
          ClearStateBits(STATE_CONNECTING);
          DbgTraceLine("CClient::m_Connect End(4)");
          return -4;
        }
        break;
      }
      case wsa::kEALREADY:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect End(Already)");
        return 0;
      case wsa::kECONNREFUSED:
      case wsa::kENETUNREACH:
      case wsa::kETIMEDOUT:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect sock %Xh - Connecting to %s:%d", sock, address, port);
        return -4;
      default:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect End(5)");
        return -5;
    }
  }
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address);
  m_nPort = port;
  DbgMessage(1, "CClient::m_Connect End(0) \r\n");
  return 0;
}

int CClient::m_Disconnect() {
  if (!m_Socket.is_open()) return -1;
  ClearStateBits(STATE_CONNECTED | STATE_WRITABLE | STATE_READABLE | STATE_CONNECTING);
  if (m_bTxIdle.load() == 0) {
    m_hTxEvent.set();  // a sender waiting for completion stops waiting
    m_bTxIdle.store(1);
  }
  SetState(0);
  m_hDummyEvent.set();
  return 0;
}

int CClient::m_Close() {
  if (!m_Socket.is_open()) return -1;
  int taken = 0, size = 0;
  _ReceivingPacket(m_Socket, taken, size, nullptr);
  SetState(0);
  DbgTraceLine("CClient::m_Close sock %Xh - Closing...", static_cast<unsigned>(m_Socket.handle_value()));
  const int error = m_Socket.close();
  if (error != 0) ReportSocketError(error, "CClient::m_Close(closesocket)");
  m_szAddress[0] = '\0';
  m_nPort = -1;
  return 0;
}

int CClient::Release() {
  // Every delivery that starts from here on sees m_bRelease and delivers nothing. One under way
  // is not waited for: its callback may be the caller, or be waiting for the caller.
  m_bRelease.store(1);
  if (m_Disconnect() != 0) m_hDummyEvent.set();
  Arrive();  // the client may be gone from here on
  return 0;
}

void CClient::Arrive() {
  if (m_nRefs.fetch_sub(1) == 1) FreeClient();
}

void CClient::FreeClient() {
  m_Disconnect();
  m_Close();
  SetNotifyTargets(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  delete this;
}

// --- sending ---

int CClient::m_TCPTransmitPacket(const void* data, int length, int wait) {
  const Piece piece{length, data};
  return m_TCPTransmitPacket(&piece, 1, wait);
}

int CClient::m_TCPTransmitPacket(const Piece* pieces, int count, int wait, int* sendResult) {
  if (sendResult != nullptr) *sendResult = -1;
  long long length = 0;
  for (int i = 0; i < count; ++i) length += pieces[i].length < 0 ? (1LL << 40) : pieces[i].length;
  if (count < 0 || length > kMaxPayload) {
    DbgMessage(1, "_TransmittingPacket Overlapped FAIL!(%d) \r\n", wsa::kEMSGSIZE);
    return -4;
  }

  const platform::LockResult outcome = m_hMutexTxAtOnce.lock(kTxLockBound);
  const bool obtained = outcome == platform::LockResult::Obtained;
  const bool held = obtained || outcome == platform::LockResult::Abandoned;
  if (obtained) {
    // Only the holder marks a send in progress; from here on m_Disconnect and a close signal
    // m_hTxEvent, and a stale signal from an earlier send is gone.
    m_hTxEvent.reset();
    m_bTxIdle.store(0);
  }
  std::uint32_t state = 0;
  GetState(state);
  if ((state & STATE_CONNECTED) == 0 || m_bStreamCut.load() != 0) {
    if (obtained) EndOfSend();
    if (held) m_hMutexTxAtOnce.unlock();
    return -2;
  }

  int result = 0;
  switch (outcome) {
    case platform::LockResult::Obtained: {
      ClearStateBits(STATE_WRITABLE);
      const int r = _SendFramed(m_Socket, pieces, count, wait);
      if (sendResult != nullptr) *sendResult = r;
      if (r == 0)
        SetStateBits(STATE_WRITABLE);
      else if (r == wsa::kIoIncomplete)
        SetStateBits(STATE_SEND_PENDING);
      else
        DbgTraceLine("CClient::m_TCPTransmitPacket - UNKNOWN ERROR(%d)!", r);
      if (r != 0) {
        // The peer holds part of a packet; another packet after it would be read as its rest.
        m_bStreamCut.store(1);
        m_Socket.abort_stream();
        DbgTraceLine("CClient::m_TCPTransmitPacket - packet cut off(%d), connection given up", r);
      }
      break;
    }
    case platform::LockResult::Abandoned:
      DbgMessage(1, " 전송뮤텍스 m_hMutexTxAtOnce WAIT_ABANDONED \r\n");
      result = -2;
      break;
    case platform::LockResult::TimedOut:
      DbgMessage(1, " 전송뮤텍스 %Xh(%s:%d) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n",
                 static_cast<unsigned>(m_hMutexTxAtOnce.handle_value()), m_szAddress, m_nPort);
      result = -1;
      break;
    case platform::LockResult::Failed:
      DbgMessage(1, " 전송뮤텍스 m_hMutexTxAtOnce UNKNOWN \r\n");
      result = -3;
      break;
  }
  if (obtained) EndOfSend();
  if (held) m_hMutexTxAtOnce.unlock();
  return result;
}

void CClient::EndOfSend() {
  m_bTxIdle.store(1);
  if (m_nCloseAfterSend.load() != 0) m_hDummyEvent.set();  // the worker reports the close now
}
