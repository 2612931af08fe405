#include "upload/engine/client.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/winsock_error.h"
#include "upload/dbg_log.h"
#include "upload/engine/socket_error.h"

namespace wsa = platform::wsa;

CClient* CClient::Create() {
  try {
    return new CClient();
  } catch (...) {
    return nullptr;
  }
}

CClient::CClient() { StartThread(); }

// --- state word ---

bool CClient::UpdateState(std::uint32_t clear, std::uint32_t set, std::uint32_t onlyIf) {
  platform::TimedLockGuard lock(m_hMutexState, lock_bound::kState);
  if (lock.result() != platform::LockResult::Obtained) return false;
  const std::uint32_t state = m_dwState.load();
  if ((state & onlyIf) == onlyIf) m_dwState.store((state & ~clear) | set);
  return true;
}

bool CClient::SetState(std::uint32_t value) { return UpdateState(~std::uint32_t{0}, value); }

bool CClient::SetStateBits(std::uint32_t mask) {
  // Bits already set (FD_READ sets the same bit for every packet) need no lock: at the moment of
  // this read the change is already made.
  if ((m_dwState.load() & mask) == mask) return true;
  return UpdateState(0, mask);
}

bool CClient::ClearStateBits(std::uint32_t mask) { return UpdateState(mask, 0); }

bool CClient::SetNotifyTargets(HMSGWND window, unsigned message, platform::Event* event, CLIENTNOTIFY* eventRecord,
                               CLIENTCALLBACK callback, CLIENTNOTIFY* callbackRecord) {
  platform::TimedLockGuard lock(m_hMutexDeliver, lock_bound::kDeliver);
  if (!lock.holds()) return false;
  m_hNotifyWnd = window;
  m_uNotifyMsg = message;
  m_hNotifyEvent = event;
  m_pNotifyRecord = eventRecord;
  m_pfnCallback = callback;
  m_pCallbackRecord = callbackRecord;
  return true;
}

// --- socket ---

OpenResult CClient::_TCPOpen(const char* localAddress, int localPort) {
  if (m_Socket.is_open()) return OpenResult::SocketExists;
  int error = m_Socket.open();
  if (error != 0) {
    ReportSocketError(error, "CClient::_TCPOpen(WSASocket)");
    return OpenResult::NoSocket;
  }
  error = localPort < 0 || localPort > 65535 ? wsa::kEINVAL
                                             : m_Socket.bind(localAddress, static_cast<std::uint16_t>(localPort));
  if (error != 0) {
    ReportSocketError(error, "CClient::_TCPOpen(bind)");
    m_Close();
    return OpenResult::BindFailed;
  }
  ResetReceiveState();  // a new socket starts a new stream
  m_bStreamCut.store(0);
  m_nCloseAfterSend.store(0);
  SetStateBits(STATE_OPEN);
  m_Socket.select_events(platform::net_event::kAll);
  m_hDummyEvent.set();  // the worker starts watching the socket
  DbgTraceLine("CClient::_TCPOpen sock %Xh", static_cast<unsigned>(m_Socket.handle_value()));
  return OpenResult::Ok;
}

ConnectResult CClient::m_Connect(const char* address, int port) {
  if ((GetState() & (STATE_CONNECTED | STATE_CONNECTING)) != 0) return ConnectResult::Busy;
  DbgMessage(1, "CClient::m_Connect Begin \r\n");
  if (address == nullptr || std::strlen(address) > 15 || port < 0 || port > 65535) {
    DbgTraceLine("CClient::m_Connect End(5)");
    return ConnectResult::Refused;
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
          return ConnectResult::Failed;
        }
        break;
      }
      case wsa::kEALREADY:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect End(Already)");
        return ConnectResult::Started;
      case wsa::kECONNREFUSED:
      case wsa::kENETUNREACH:
      case wsa::kETIMEDOUT:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect sock %Xh - Connecting to %s:%d", sock, address, port);
        return ConnectResult::Failed;
      default:
        ClearStateBits(STATE_CONNECTING);
        DbgTraceLine("CClient::m_Connect End(5)");
        return ConnectResult::Refused;
    }
  }
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address);
  m_nPort = port;
  DbgMessage(1, "CClient::m_Connect End(0) \r\n");
  return ConnectResult::Started;
}

bool CClient::m_Disconnect() {
  if (!m_Socket.is_open()) return false;
  ClearStateBits(STATE_CONNECTED | STATE_WRITABLE | STATE_READABLE | STATE_CONNECTING);
  if (m_bTxIdle.load() == 0) {
    m_hTxEvent.set();  // a sender waiting for completion stops waiting
    m_bTxIdle.store(1);
  }
  SetState(0);
  m_hDummyEvent.set();
  return true;
}

bool CClient::m_Close() {
  if (!m_Socket.is_open()) return false;
  int size = 0;
  _ReceivingPacket(m_Socket, size, nullptr);
  SetState(0);
  DbgTraceLine("CClient::m_Close sock %Xh - Closing...", static_cast<unsigned>(m_Socket.handle_value()));
  const int error = m_Socket.close();
  if (error != 0) ReportSocketError(error, "CClient::m_Close(closesocket)");
  m_szAddress[0] = '\0';
  m_nPort = -1;
  return true;
}

void CClient::Release() {
  // Every delivery that starts from here on sees m_bRelease and delivers nothing. One under way
  // is not waited for: its callback may be the caller, or be waiting for the caller.
  m_bRelease.store(1);
  if (!m_Disconnect()) m_hDummyEvent.set();
  Arrive();  // the client may be gone from here on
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

SendResult CClient::m_TCPTransmitPacket(const void* data, int length) {
  const Piece piece{length, data};
  return m_TCPTransmitPacket(&piece, 1);
}

SendResult CClient::m_TCPTransmitPacket(const Piece* pieces, int count, int* sendResult) {
  if (sendResult != nullptr) *sendResult = -1;
  const std::optional<int> length = PayloadLength(pieces, count);
  if (!length) {
    LogSendFailure(wsa::kEMSGSIZE);
    return SendResult::TooLong;
  }

  const platform::LockResult outcome = m_hMutexTxAtOnce.lock(lock_bound::kSend);
  const bool obtained = outcome == platform::LockResult::Obtained;
  const bool held = obtained || outcome == platform::LockResult::Abandoned;
  if (obtained) {
    // Only the holder marks a send in progress; from here on m_Disconnect and a close signal
    // m_hTxEvent, and a stale signal from an earlier send is gone.
    m_hTxEvent.reset();
    m_bTxIdle.store(0);
  }
  if ((GetState() & STATE_CONNECTED) == 0 || m_bStreamCut.load() != 0) {
    if (obtained) EndOfSend();
    if (held) m_hMutexTxAtOnce.unlock();
    return SendResult::NotConnected;
  }

  SendResult result = SendResult::Tried;
  switch (outcome) {
    case platform::LockResult::Obtained: {
      ClearStateBits(STATE_WRITABLE);
      const int r = _SendFramed(m_Socket, pieces, count, *length);
      if (sendResult != nullptr) *sendResult = r;
      if (r == 0) SetStateBits(STATE_WRITABLE);
      else if (r == wsa::kIoIncomplete) SetStateBits(STATE_SEND_PENDING);
      else DbgTraceLine("CClient::m_TCPTransmitPacket - UNKNOWN ERROR(%d)!", r);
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
      result = SendResult::NotConnected;
      break;
    case platform::LockResult::TimedOut:
      DbgMessage(1, " 전송뮤텍스 %Xh(%s:%d) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n",
                 static_cast<unsigned>(m_hMutexTxAtOnce.handle_value()), m_szAddress, m_nPort);
      result = SendResult::LockTimedOut;
      break;
    case platform::LockResult::Failed:
      DbgMessage(1, " 전송뮤텍스 m_hMutexTxAtOnce UNKNOWN \r\n");
      result = SendResult::LockFailed;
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
