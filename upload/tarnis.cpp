// The exports of libtarnis.so: contexts, connection, upload, notification targets; and the
// library's load and unload.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/event.h"
#include "platform/named_mutex.h"
#include "platform/socket_layer.h"
#include "upload/dbg_log.h"
#include "upload/tarnis_internal.h"

using namespace std::chrono_literals;

namespace tarnis {

std::atomic<HMSGWND> hNotifyWnd{nullptr};
std::atomic<TARNIS_NOTIFY_CALLBACK> pfnNotify{nullptr};

namespace {

// How long tarnis_Close waits for the worker of a released client to end, when the worker may
// be delivering a notification on another thread. Past it the worker frees what it still uses
// (see Closing).
constexpr auto kWorkerEndBound = 10000ms;

// hConnectEvent is set and cleared under this lock, and signalled only while it is held (by
// workers too, so it is never destroyed).
std::mutex& ConnectLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A context whose client has been released while its worker may still be running: inside a
// notification for the context (called by the caller itself, or waiting for the caller), or just
// finishing. What the worker may still use (the receive buffer, the context itself) is freed by
// whichever comes last, tarnis_Close (or tarnis_Remove) or the end of the worker.
struct Closing {
  CClient* client;
  _tagTarnisContext* context;
  bool ended = false;        // the worker has ended and the client is freed
  bool handed_over = false;  // tarnis_Close has returned: the end of the worker frees the buffers
  bool remove = false;       // tarnis_Remove too: the end of the worker frees the context
};
struct ClosingList {
  std::mutex lock;
  std::condition_variable cv;
  std::list<Closing> entries;
  // Contexts whose worker is inside a synchronous window send: it waits for the window's thread,
  // which may be the caller.
  std::unordered_multiset<_tagTarnisContext*> in_send;
};
// A worker may free its client while the process exits, so this is never destroyed.
ClosingList& Closings() {
  static ClosingList* list = new ClosingList;
  return *list;
}

void FreeBuffers(_tagTarnisContext* context) {
  std::free(context->pRecvBuf);
  context->pRecvBuf = nullptr;
  context->nRecvBufSize = 0;
  delete static_cast<platform::NamedMutex*>(context->hRequestMutex);
  context->hRequestMutex = nullptr;
}

void OnClientFreed(CClient* client) {
  ClosingList& list = Closings();
  std::lock_guard<std::mutex> lock(list.lock);
  for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
    if (it->client != client) continue;
    it->ended = true;
    if (it->handed_over) {
      FreeBuffers(it->context);
      if (it->remove) std::free(it->context);
      list.entries.erase(it);
    }
    break;
  }
  list.cv.notify_all();
}

platform::Event* ConnectEventOf(_tagTarnisContext* context) {
  return static_cast<platform::Event*>(context->hConnectEvent);
}

void CopyAddress(_tagTarnisContext* context, const char* address) {
  std::memset(context->szAddress, 0, sizeof(context->szAddress));
  if (address != nullptr) std::strncpy(context->szAddress, address, sizeof(context->szAddress) - 1);
}

}  // namespace

void EnterWindowSend(_tagTarnisContext* context) {
  ClosingList& list = Closings();
  std::lock_guard<std::mutex> lock(list.lock);
  list.in_send.insert(context);
}

void LeaveWindowSend(_tagTarnisContext* context) {
  ClosingList& list = Closings();
  std::lock_guard<std::mutex> lock(list.lock);
  list.in_send.erase(list.in_send.find(context));
}

void SignalConnectEvent(_tagTarnisContext* context) {
  std::lock_guard<std::mutex> lock(ConnectLock());
  if (platform::Event* event = ConnectEventOf(context)) event->set();
}

// --- The engine's results as the exports' numbers: mapped here and nowhere else ---

int OpenResultCode(std::optional<OpenResult> opened) {
  if (!opened) return -1;  // the notification targets could not be set
  switch (*opened) {
    case OpenResult::Ok: return TARNIS_OK;
    case OpenResult::SocketExists: return -1;
    case OpenResult::NoSocket: return TARNIS_ERR_NOT_CONNECTED;
    case OpenResult::BindFailed: return TARNIS_ERR_BIND;
  }
  return -1;
}

int TransmitResultNumber(SendResult result) {
  switch (result) {
    case SendResult::Tried: return 0;
    case SendResult::LockTimedOut: return -1;
    case SendResult::NotConnected: return -2;
    case SendResult::LockFailed: return -3;
    case SendResult::TooLong: return -4;
  }
  return -3;
}

int UploadSendCode(SendResult result, int sendError) {
  DbgMessage(1, "_Upload ret %d \n", TransmitResultNumber(result));
  switch (result) {
    case SendResult::TooLong: return TARNIS_ERR_TOO_LARGE;
    // Not connected, or the connection is given up (a cut-off packet).
    case SendResult::NotConnected: return TARNIS_ERR_NOT_CONNECTED;
    case SendResult::Tried:
      if (sendError == 0) return TARNIS_OK;
      DbgMessage(1, "_Upload send FAIL(%d) \n", sendError);
      return TARNIS_ERR_SEND_FAILED;
    case SendResult::LockTimedOut:
    case SendResult::LockFailed: break;
  }
  return TARNIS_ERR_SEND_FAILED;
}

}  // namespace tarnis

using namespace tarnis;

extern "C" {

TARNIS_API int32_t TARNIS_CALL tarnis_Init(void) {
  std::uint16_t obtained = 0;
  if (platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), &obtained) != 0) return 1;
  if (obtained != platform::SocketLayer::make_version(2, 2)) {
    platform::SocketLayer::stop();
    return 2;
  }
  return 0;
}

TARNIS_API int32_t TARNIS_CALL tarnis_DeInit(void) {
  hNotifyWnd.store(nullptr);
  platform::SocketLayer::stop();
  return 0;
}

TARNIS_API int32_t TARNIS_CALL tarnis_Open(_tagTarnisContext** out, const char* localAddress) {
  if (out == nullptr) return -1;
  auto* context = static_cast<_tagTarnisContext*>(std::calloc(1, sizeof(_tagTarnisContext)));
  *out = context;
  if (context == nullptr) return -2;
  CClient::SetFreedObserver(&OnClientFreed);
  if (localAddress != nullptr) CopyAddress(context, localAddress);

  CClient* client = CClient::Create();
  if (client == nullptr) return -2;
  client->SetOwner(context);
  context->pClient = client;

  context->pRecvBuf = static_cast<unsigned char*>(std::malloc(kInitialRecvBufSize));
  context->nRecvBufSize = context->pRecvBuf != nullptr ? kInitialRecvBufSize : 0;

  auto* mutex = new (std::nothrow) platform::NamedMutex;
  if (mutex != nullptr && !mutex->create_or_open("mutex_request"))
    DbgMessage(1, "tarnis_Open mutex_request FAIL(%d) \r\n", mutex->error());
  context->hRequestMutex = mutex;

  std::optional<OpenResult> opened;
  if (client->SetNotifyTargets(nullptr, 0, nullptr, nullptr, &_lpCallbackProc, &context->ClientNotify))
    opened = client->_TCPOpen(localAddress, 0);
  if (opened != OpenResult::Ok) client->m_Close();
  return OpenResultCode(opened);
}

TARNIS_API int32_t TARNIS_CALL tarnis_Close(_tagTarnisContext* context) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  CClient* client = context->pClient;
  // Called from inside a notification for this context: the worker is the caller.
  const bool on_worker = client->IsWorkerThread();

  ClosingList& list = Closings();
  std::list<Closing>::iterator entry;
  {
    std::lock_guard<std::mutex> lock(list.lock);
    entry = list.entries.insert(list.entries.end(), Closing{client, context});
  }
  // From here on no notification for the context starts; the client is freed once its worker
  // ends (it may be gone already when Release returns).
  client->Release();
  context->pClient = nullptr;

  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(list.lock);
    // A worker in a window send waits for the window's thread, perhaps this one: not waited for.
    const bool awaits_caller = on_worker || list.in_send.count(context) != 0;
    if (!awaits_caller) list.cv.wait_for(lock, kWorkerEndBound, [&] { return entry->ended; });
    ended = entry->ended;
    if (ended) list.entries.erase(entry);
    else entry->handed_over = true;
  }
  if (ended) FreeBuffers(context);
  else if (!on_worker) DbgTraceLine("tarnis_Close - worker still in a notification, it frees the context's buffers");
  return 0;
}

TARNIS_API int32_t TARNIS_CALL tarnis_Remove(_tagTarnisContext* context) {
  if (context == nullptr) return 0;
  tarnis_Close(context);
  {
    ClosingList& list = Closings();
    std::lock_guard<std::mutex> lock(list.lock);
    for (Closing& entry : list.entries) {
      if (entry.context != context || !entry.handed_over) continue;
      entry.remove = true;  // freed with the buffers when the worker ends
      return 0;
    }
  }
  std::free(context);
  return 0;
}

TARNIS_API int32_t TARNIS_CALL tarnis_IsOpen(_tagTarnisContext* context) {
  if (context == nullptr || context->pClient == nullptr) return 0;
  return (context->pClient->GetState() & STATE_OPEN) != 0 ? 1 : 0;
}

TARNIS_API int32_t TARNIS_CALL tarnis_Connect(_tagTarnisContext* context, const char* address, int32_t port,
                                              int32_t timeoutSeconds) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  // A refused connection is notified during the wait, and the notification may remove the
  // context: the client (and with it the context) stays until this call is done with them.
  CClient* client = context->pClient;
  client->BeginCall();
  auto* event = new platform::Event(platform::Event::Reset::Auto);
  {
    std::lock_guard<std::mutex> lock(ConnectLock());
    context->hConnectEvent = event;
  }
  client->m_Connect(address != nullptr ? address : "", port);
  const long long bound = std::max<long long>(0, timeoutSeconds) * 1000LL;
  const bool signalled = event->wait(std::chrono::milliseconds(bound));
  {
    std::lock_guard<std::mutex> lock(ConnectLock());
    context->hConnectEvent = nullptr;
  }
  delete event;
  CopyAddress(context, address);
  context->nPort = port;
  client->EndCall();
  return signalled ? 0 : -2;
}

TARNIS_API int32_t TARNIS_CALL tarnis_Upload(_tagTarnisContext* context, const char* filePath, const char* userId,
                                             const char* password) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  CClient* client = context->pClient;
  if ((client->GetState() & (STATE_CONNECTED | STATE_WRITABLE)) != (STATE_CONNECTED | STATE_WRITABLE)) return -2;
  // The device may answer, and a notification remove the context, before the send returns.
  client->BeginCall();
  const int32_t result = SendUploadRequest(client, filePath, userId, password);
  client->EndCall();
  return result;
}

TARNIS_API int32_t TARNIS_CALL tarnis_SetupNotifyMessage(HMSGWND window) {
  hNotifyWnd.store(window);
  return 0;
}

TARNIS_API HMSGWND TARNIS_CALL tarnis_RetrieveNotifyMessageHandle(void) { return hNotifyWnd.load(); }

TARNIS_API int32_t TARNIS_CALL tarnis_RegistNotifyCallback(TARNIS_NOTIFY_CALLBACK callback) {
  pfnNotify.store(callback);
  return 0;
}

}  // extern "C"

// Loading the library sets up its log; unloading closes it.
__attribute__((constructor)) static void TarnisLibraryLoad() {
  CClient::SetFreedObserver(&OnClientFreed);
  DbgLibraryLoad();
}
__attribute__((destructor)) static void TarnisLibraryUnload() { DbgLibraryUnload(); }
