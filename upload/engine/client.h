// The connection object: one TCP socket to a device's update port, its state word, one worker
// thread that turns the socket's network events into event codes for the owner, and the
// serialised sending of framed packets.
//
// Owner's order: Create (the worker starts), SetNotifyTargets, _TCPOpen, m_Connect; wait for
// codes 4 and 15; m_TCPTransmitPacket; take replies with ReceivePacket on code 17; Release.
//
// Lifetime: the client frees itself, and whichever party arrives last does it. Two parties
// always hold it: the owner, who lets go with Release, and the worker, which lets go as its
// loop ends (Release ends it; a callback's non-zero result ends it earlier). An owner's call
// in progress (BeginCall .. EndCall) is a further party for its duration. Each party's
// departure is Arrive(): it counts down m_nRefs, and the one that takes it to zero frees the
// client, on its own thread: the worker (the usual case: Release wakes it and returns at
// once), Release itself when the worker had already ended, or EndCall when a notification
// released the client during the call. Hence: after Release (or, during a call, after
// EndCall) the owner must not touch the client again. Release never waits: once it has
// returned no code delivery starts, but one already under way (the caller's own, when Release
// is called from inside the callback) runs to its end first; the freed observer tells when
// the client, and with it every callback, is gone. A count rather than a shared pointer: the
// owner holds the client by a plain pointer through the C interface, and when the worker is
// the last it frees the client on its own thread (its thread object then detaches itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <msg_window.h>
#include "platform/event.h"
#include "platform/net_event_socket.h"
#include "platform/timed_mutex.h"
#include "upload/engine/lock_bounds.h"
#include "upload/engine/socket_common.h"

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

// The outcome of _TCPOpen.
enum class OpenResult {
  Ok,
  SocketExists,  // the client has a socket already
  NoSocket,      // no socket could be created
  BindFailed,    // the bind failed (the socket is closed again)
};

// The outcome of m_Connect; the connection's own outcome arrives later as code 4, 13 or 14.
enum class ConnectResult {
  Started,  // the attempt is under way (or one was already)
  Busy,     // connected or connecting already
  Failed,   // starting it failed (refused, unreachable, timed out, or its first poll failed)
  Refused,  // no socket, an address text over 15 characters, a port outside 0..65535, or another error
};

// The outcome of m_TCPTransmitPacket.
enum class SendResult {
  Tried,         // the send was tried; its own result is in `sendResult`
  LockTimedOut,  // the transmit mutex was not obtained within its bound (another send runs)
  NotConnected,  // not connected, the stream is cut, or the transmit mutex was abandoned
  LockFailed,    // the transmit mutex's wait failed
  TooLong,       // the payload exceeds 99,999,983 bytes (nothing sent, state unchanged)
};

class CClient : public CSocketCommon {
 public:
  // Constructs a client and starts its worker; null when that is not possible.
  static CClient* Create();

  // The state word (atomic: read without the lock). Every change goes through the setters
  // below, under m_hMutexState (lock_bound::kState) so that compound updates stay whole: true
  // once made; false, nothing changed, when the lock was not obtained in time, was abandoned by
  // its previous owner, or its wait failed.
  std::uint32_t GetState() const { return m_dwState.load(); }
  bool SetState(std::uint32_t value);
  bool SetStateBits(std::uint32_t mask);
  bool ClearStateBits(std::uint32_t mask);

  // Stores the six notification targets (any may be none). False when a delivery in progress
  // did not end within lock_bound::kDeliver.
  bool SetNotifyTargets(HMSGWND window, unsigned message, platform::Event* event, CLIENTNOTIFY* eventRecord,
                        CLIENTCALLBACK callback, CLIENTNOTIFY* callbackRecord);
  // The owner's own value; the engine never reads it.
  void* Owner() const { return m_pOwner; }
  void SetOwner(void* owner) { m_pOwner = owner; }

  // Creates and binds the socket (localAddress null: any; localPort 0: any) and starts watching it.
  OpenResult _TCPOpen(const char* localAddress, int localPort);
  // Starts a connection to the dotted IPv4 address.
  ConnectResult m_Connect(const char* address, int port);
  bool m_Disconnect();  // false without a socket. The socket stays open, no longer watched.
  bool m_Close();       // false without a socket. Discards pending input and closes it.
  bool HasSocket() const { return m_Socket.is_open(); }
  // The address and port of the last connection started ("" and −1 once closed).
  const char* Address() const { return m_szAddress; }
  int Port() const { return m_nPort; }

  // The owner lets go of the client; never waits (see Lifetime above).
  void Release();
  bool IsReleased() const { return m_bRelease.load() != 0; }
  // An owner's call that uses the client (a send, say) keeps it from being freed until the call
  // ends, also when another thread (a notification) releases the client meanwhile. Begin before
  // Release can have been called.
  void BeginCall() { m_nRefs.fetch_add(1); }
  void EndCall() { Arrive(); }
  // True on the client's worker thread (inside a callback of this client).
  bool IsWorkerThread() const { return m_hThread.get_id() == std::this_thread::get_id(); }

  // Sends one framed packet whose payload is the pieces, one after the other, without copying
  // them; returns once the send has completed or ended (see _SendFramed). Pieces that do not
  // fit one packet are refused first (TooLong, nothing sent, nothing changed). `sendResult`,
  // when given, receives _SendFramed's result once the send was tried (0: every byte went out),
  // else −1.
  // A send that ends before its last byte leaves a packet cut off in the stream, which can carry
  // nothing more: the connection is given up at once (the peer sees the stream end, the owner
  // gets code 10 after the replies already received) and every later send is NotConnected.
  // A peer that closes gracefully while a send runs still reads: the send goes on, and code 5 is
  // delivered once it has ended.
  SendResult m_TCPTransmitPacket(const Piece* pieces, int count, int* sendResult = nullptr);
  SendResult m_TCPTransmitPacket(const void* data, int length);

  // Clients alive in the process, and a function called as each one is freed (diagnostics).
  static int LiveCount();
  static void SetFreedObserver(void (*observer)(CClient* client));

 private:
  CClient();   // Create
  ~CClient();  // the last party's Arrive

  // The one change of the state word: under the lock, when every bit of `onlyIf` is set, the
  // bits of `clear` are cleared and those of `set` set. See SetState for the result.
  bool UpdateState(std::uint32_t clear, std::uint32_t set, std::uint32_t onlyIf = 0);

  // One party lets go; the last one frees the client (FreeClient).
  void Arrive();
  void FreeClient();

  // Worker.
  void StartThread();
  void StopThread();
  static void WorkerEntry(CClient* client);
  void WorkerMain();
  // Delivers one code to the targets; the callback's result (0: go on), 0 without a callback.
  int m_Notify(int code);
  // What one batch of network events came to.
  enum class EventsOutcome {
    GoOn,
    EnumerateFailed,  // the events could not be read; the worker goes on waiting
    OwnerStopped,     // a callback returned non-zero: the worker ends
  };
  EventsOutcome HandleNetworkEvents();
  // Queues every whole packet that has arrived, up to `bound` packets (none: until nothing whole
  // is left): the whole packets of one read as one hand-over with one _FD_READ, any other packet
  // with an _FD_READ of its own. `reported` tells whether any code was delivered. The result is
  // the last callback's.
  int DeliverArrivedPackets(std::optional<int> bound, bool& reported);
  // The end of a send under m_hMutexTxAtOnce: idle again, and a close kept back for it is due.
  void EndOfSend();
  // Delivers the graceful close kept back while a send ran, once; the callback's result.
  int DeliverCloseAfterSend();

  platform::NetEventSocket m_Socket;  // also the network-event object the worker waits on
  char m_szAddress[16] = {};
  int m_nPort = -1;
  void* m_pOwner = nullptr;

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
  platform::Event m_hDummyEvent{platform::Event::Reset::Auto};  // wakes the worker
  std::thread m_hThread;
  std::atomic<std::uint32_t> m_dwThreadID{0};

  std::atomic<int> m_bRelease{0};
  // The parties still holding the client (see Lifetime above): the owner until Release, the
  // worker until its loop ends, and each call in progress. The one that takes it to 0 frees it.
  std::atomic<int> m_nRefs{2};
};
