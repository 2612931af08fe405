// The connection object: one TCP socket to a device's update port, its state word, one worker
// thread that turns the socket's network events into event codes for the owner, and the
// serialised sending of framed packets.
//
// Owner's order: Create (the worker starts), SetNotifyTargets, _TCPOpen, m_Connect; wait for
// codes 4 and 15; m_TCPTransmitPacket; take replies with ReceivePacket on code 17; Release.
// After Release the owner must not touch the client again: it is freed by its worker (or, when
// the worker has already ended, by Release itself). Release never waits: once it has returned
// no code delivery starts, but one already under way (the caller's own, when Release is called
// from inside the callback) runs to its end first; the freed observer tells when the client,
// and with it every callback, is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/event.h"
#include <msg_window.h>
#include "platform/net_event_socket.h"
#include "upload/engine/socket_common.h"
#include "platform/timed_mutex.h"

// How a code reaches the owner: CLIENTNOTIFY (the client and the event code), declared once in
// the library's public header because the owner's context record holds one.
#include <tarnis.h>
// The owner callback, called on the worker thread; 0 means go on.
typedef int (*CLIENTCALLBACK)(CLIENTNOTIFY* record);

// Bits of the state word.
enum : std::uint32_t {
  STATE_OPEN = 0x01,
  STATE_CONNECTED = 0x02,
  STATE_WRITABLE = 0x04,
  STATE_READABLE = 0x08,
  STATE_CONNECTING = 0x10,
  STATE_SEND_PENDING = 0x20,
};

// Event codes delivered to the owner.
enum {
  _FD_CONNECT = 4,
  _FD_CLOSE = 5,
  _FD_CLOSE_WSAECONNABORTED = 10,
  _FD_CLOSE_WSAECONNRESET = 11,
  _FD_CLOSE_WSAENETDOWN = 12,
  _FD_CONNECT_WSAECONNREFUSED = 13,
  _FD_CONNECT_WSAETIMEDOUT = 14,
  _FD_WRITE_WRITABLE = 15,
  _FD_WRITE_WSAENETDOWN = 16,
  _FD_READ = 17,
  _FD_READ_WSAENETDOWN = 18,
};

class CClient : public CSocketCommon {
 public:
  // Constructs a client and starts its worker; null when that is not possible.
  static CClient* Create();
  CClient();

  // The state word. Changes are made under m_hMutexState (waits of at most 5000 ms), so that
  // compound updates stay whole: 0; −1 not obtained in time (or the wait failed); −2 abandoned
  // by its previous owner; nothing is changed unless 0. The word itself is atomic: GetState
  // reads it without the lock and always gives 0.
  int GetState(std::uint32_t& value);
  int SetState(std::uint32_t value);
  int SetStateBits(std::uint32_t mask);
  int ClearStateBits(std::uint32_t mask);

  // Stores the six notification targets (any may be none). 0; −1 when a delivery in progress
  // did not end within 10000 ms.
  int SetNotifyTargets(HMSGWND window, unsigned message, platform::Event* event, CLIENTNOTIFY* eventRecord,
                       CLIENTCALLBACK callback, CLIENTNOTIFY* callbackRecord);

  // Creates and binds the socket (localAddress null: any; localPort 0: any) and starts watching
  // it. 0; −1 a socket exists; −2 no socket could be created; −3 the bind failed.
  int _TCPOpen(const char* localAddress, int localPort);
  // Starts a connection to the dotted IPv4 address. 0 started (or already under way); −1
  // connected or connecting; −4, −5 starting it failed (−5 also for an address text longer than
  // 15 characters or a port outside 0..65535). The outcome arrives as code 4, 13 or 14.
  int m_Connect(const char* address, int port);
  int m_Disconnect();  // 0; −1 without a socket. The socket stays open, no longer watched.
  int m_Close();       // 0; −1 without a socket. Discards pending input and closes it.
  int Release();       // 0. The owner lets go of the client; never waits.
  bool IsReleased() const { return m_bRelease.load() != 0; }
  // An owner's call that uses the client (a send, say) keeps it from being freed until the call
  // ends, also when another thread (a notification) releases the client meanwhile. Begin before
  // Release can have been called.
  void BeginCall() { m_nRefs.fetch_add(1); }
  void EndCall() { Arrive(); }
  // True on the client's worker thread (inside a callback of this client).
  bool IsWorkerThread() const { return m_hThread.get_id() == std::this_thread::get_id(); }

  // Sends one framed packet whose payload is the pieces, one after the other, without copying
  // them; returns once the send has completed or ended (see _SendFramed). 0 once the send was
  // tried; −1 the transmit mutex was not obtained within 10000 ms; −2 not connected or the
  // mutex was abandoned; −3 its wait failed; −4 the payload exceeds 99,999,983 bytes (nothing
  // sent, state unchanged). `sendResult`, when given, receives _SendFramed's result once the send
  // was tried (0: every byte went out), else −1.
  // A send that ends before its last byte leaves a packet cut off in the stream, which can carry
  // nothing more: the connection is given up at once (the peer sees the stream end, the owner
  // gets code 10 after the replies already received) and every later send is refused with −2.
  // A peer that closes gracefully while a send runs still reads: the send goes on, and code 5 is
  // delivered once it has ended.
  int m_TCPTransmitPacket(const Piece* pieces, int count, int wait, int* sendResult = nullptr);
  int m_TCPTransmitPacket(const void* data, int length, int wait);

  // Worker.
  int m_StartThread();
  void m_StopThread();
  int m_Notify(int code);
  int m_HandleNetworkEvents();
  // Queues every whole packet that has arrived, one _FD_READ each, up to `bound` packets (none:
  // until nothing whole is left). `reported` tells whether any code was delivered. The result
  // is the last callback's.
  int m_DeliverArrivedPackets(std::optional<int> bound, bool& reported);
  static void _lpClientthreadSocket(CClient* client);

  // Clients alive in the process, and a function called as each one is freed (diagnostics).
  static int LiveCount();
  static void SetFreedObserver(void (*observer)(CClient* client));

  void* m_pOwner = nullptr;  // the owner's own value; the engine never reads it

 private:
  ~CClient();
  void Arrive();
  void FreeClient();
  void WorkerMain();
  // The end of a send under m_hMutexTxAtOnce: idle again, and a close kept back for it is due.
  void EndOfSend();
  // Delivers the graceful close kept back while a send ran, once; the callback's result.
  int DeliverCloseAfterSend();

  platform::TimedMutex m_hMutexTxAtOnce;
  std::atomic<int> m_bTxIdle{1};
  std::atomic<int> m_bStreamCut{0};       // a packet was cut off: nothing more may be sent
  std::atomic<int> m_nCloseAfterSend{0};  // code 5 kept back until the send in progress ends
  platform::TimedMutex m_hMutexState;
  std::atomic<std::uint32_t> m_dwState{0};
  // Held while a code is delivered, so that SetNotifyTargets never changes a target in use.
  platform::TimedMutex m_hMutexDeliver;
  HMSGWND m_hNotifyWnd = nullptr;
  unsigned m_uNotifyMsg = 0;
  platform::Event* m_hNotifyEvent = nullptr;
  CLIENTNOTIFY* m_pNotifyRecord = nullptr;
  CLIENTCALLBACK m_pfnCallback = nullptr;
  CLIENTNOTIFY* m_pCallbackRecord = nullptr;
  platform::Event m_hDummyEvent{platform::Event::Reset::Auto};
  std::thread m_hThread;
  std::atomic<std::uint32_t> m_dwThreadID{0};

 public:
  platform::NetEventSocket m_Socket;  // also the network-event object the worker waits on
  char m_szAddress[16] = {};
  int m_nPort = -1;

 private:
  std::atomic<int> m_bRelease{0};
  // Release, the end of the worker and each call in progress hold the client; the last to
  // arrive frees it.
  std::atomic<int> m_nRefs{2};
};
