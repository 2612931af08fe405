// The exports of libtarnis.so: contexts, connection, upload, notification targets; and the
// library's load and unload.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "dbg_log.h"
#include "event.h"
#include "named_mutex.h"
#include "socket_layer.h"
#include "tarnis_internal.h"

using namespace std::chrono_literals;

namespace tarnis {

std::atomic<HMSGWND> hNotifyWnd{nullptr};
std::atomic<TARNIS_NOTIFY_CALLBACK> pfnNotify{nullptr};

namespace {

// How long tarnis_Close waits for the worker of a released client to end. A worker that is
// still inside a notification after this long is left with its receive buffer and context.
constexpr auto kWorkerEndBound = 30000ms;

// hConnectEvent is set and cleared under this lock, and signalled only while it is held (by
// workers too, so it is never destroyed).
std::mutex& ConnectLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Clients whose end tarnis_Close is waiting for; the engine reports each freed client. A worker
// may free its client while the process exits, so these are never destroyed.
struct WorkerEnd {
  CClient* client;
  bool ended = false;
};
struct WorkerEnds {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<WorkerEnd*> waiters;
};
WorkerEnds& Ends() {
  static WorkerEnds* ends = new WorkerEnds;
  return *ends;
}

void OnClientFreed(CClient* client) {
  WorkerEnds& ends = Ends();
  std::lock_guard<std::mutex> lock(ends.lock);
  for (WorkerEnd* waiter : ends.waiters)
    if (waiter->client == client) waiter->ended = true;
  ends.cv.notify_all();
}

// Contexts whose worker did not end in time: their memory is never freed.
std::mutex g_kept_lock;
std::unordered_set<_tagTarnisContext*> g_kept;

platform::Event* ConnectEventOf(_tagTarnisContext* context) {
  return static_cast<platform::Event*>(context->hConnectEvent);
}

void CopyAddress(_tagTarnisContext* context, const char* address) {
  std::memset(context->szAddress, 0, sizeof(context->szAddress));
  if (address != nullptr) std::strncpy(context->szAddress, address, sizeof(context->szAddress) - 1);
}

}  // namespace

void SignalConnectEvent(_tagTarnisContext* context) {
  std::lock_guard<std::mutex> lock(ConnectLock());
  if (platform::Event* event = ConnectEventOf(context)) event->set();
}

}  // namespace tarnis

using namespace tarnis;

extern "C" {

TARNIS_API int32_t tarnis_Init(void) {
  std::uint16_t obtained = 0;
  if (platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), &obtained) != 0) return 1;
  if (obtained != platform::SocketLayer::make_version(2, 2)) {
    platform::SocketLayer::stop();
    return 2;
  }
  return 0;
}

TARNIS_API int32_t tarnis_DeInit(void) {
  hNotifyWnd.store(nullptr);
  platform::SocketLayer::stop();
  return 0;
}

TARNIS_API int32_t tarnis_Open(_tagTarnisContext** out, const char* localAddress) {
  if (out == nullptr) return -1;
  auto* context = static_cast<_tagTarnisContext*>(std::calloc(1, sizeof(_tagTarnisContext)));
  *out = context;
  if (context == nullptr) return -2;
  CClient::SetFreedObserver(&OnClientFreed);
  if (localAddress != nullptr) CopyAddress(context, localAddress);

  CClient* client = CClient::Create();
  if (client == nullptr) return -2;
  client->m_pOwner = context;
  context->pClient = client;

  context->pRecvBuf = static_cast<unsigned char*>(std::malloc(kInitialRecvBufSize));
  context->nRecvBufSize = context->pRecvBuf != nullptr ? kInitialRecvBufSize : 0;

  auto* mutex = new (std::nothrow) platform::NamedMutex;
  if (mutex != nullptr && !mutex->create_or_open("mutex_request"))
    DbgMessage(1, "tarnis_Open mutex_request FAIL(%d) \r\n", mutex->error());
  context->hRequestMutex = mutex;

  int result = client->SetNotifyTargets(nullptr, 0, nullptr, nullptr, &_lpCallbackProc, &context->ClientNotify);
  if (result == 0) result = client->_TCPOpen(localAddress, 0);
  if (result != 0) client->m_Close();
  return result;
}

TARNIS_API int32_t tarnis_Close(_tagTarnisContext* context) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  CClient* client = context->pClient;

  WorkerEnds& ends = Ends();
  WorkerEnd waiter{client};
  {
    std::lock_guard<std::mutex> lock(ends.lock);
    ends.waiters.push_back(&waiter);
  }
  // From here on no code reaches _lpCallbackProc; the client is freed once its worker ends.
  client->Release();
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(ends.lock);
    ended = ends.cv.wait_for(lock, kWorkerEndBound, [&] { return waiter.ended; });
    ends.waiters.erase(std::find(ends.waiters.begin(), ends.waiters.end(), &waiter));
  }
  context->pClient = nullptr;

  if (ended) {
    std::free(context->pRecvBuf);
  } else {
    // A notification for this context is still running: its buffer and the context stay.
    DbgTraceLine("tarnis_Close - worker did not end in %d ms, context kept", static_cast<int>(kWorkerEndBound.count()));
    std::lock_guard<std::mutex> lock(g_kept_lock);
    g_kept.insert(context);
  }
  context->pRecvBuf = nullptr;
  context->nRecvBufSize = 0;

  delete static_cast<platform::NamedMutex*>(context->hRequestMutex);
  context->hRequestMutex = nullptr;
  return 0;
}

TARNIS_API int32_t tarnis_Remove(_tagTarnisContext* context) {
  if (context == nullptr) return 0;
  tarnis_Close(context);
  {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    if (g_kept.count(context) != 0) return 0;
  }
  std::free(context);
  return 0;
}

TARNIS_API int32_t tarnis_IsOpen(_tagTarnisContext* context) {
  if (context == nullptr || context->pClient == nullptr) return 0;
  std::uint32_t state = 0;
  if (context->pClient->GetState(state) != 0) return 0;
  return (state & STATE_OPEN) != 0 ? 1 : 0;
}

TARNIS_API int32_t tarnis_Connect(_tagTarnisContext* context, const char* address, int32_t port,
                                  int32_t timeoutSeconds) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  auto* event = new platform::Event(platform::Event::Reset::Auto);
  {
    std::lock_guard<std::mutex> lock(ConnectLock());
    context->hConnectEvent = event;
  }
  context->pClient->m_Connect(address != nullptr ? address : "", port);
  const long long bound = std::max<long long>(0, timeoutSeconds) * 1000LL;
  const bool signalled = event->wait(std::chrono::milliseconds(bound));
  {
    std::lock_guard<std::mutex> lock(ConnectLock());
    context->hConnectEvent = nullptr;
  }
  delete event;
  CopyAddress(context, address);
  context->nPort = port;
  return signalled ? 0 : -2;
}

TARNIS_API int32_t tarnis_Upload(_tagTarnisContext* context, const char* filePath, const char* userId,
                                 const char* password) {
  if (context == nullptr || context->pClient == nullptr) return -1;
  std::uint32_t state = 0;
  if (context->pClient->GetState(state) != 0) return -2;
  if ((state & (STATE_CONNECTED | STATE_WRITABLE)) != (STATE_CONNECTED | STATE_WRITABLE)) return -2;
  return SendUploadRequest(context, filePath, userId, password);
}

TARNIS_API int32_t tarnis_SetupNotifyMessage(HMSGWND window) {
  hNotifyWnd.store(window);
  return 0;
}

TARNIS_API HMSGWND tarnis_RetrieveNotifyMessageHandle(void) { return hNotifyWnd.load(); }

TARNIS_API int32_t tarnis_RegistNotifyCallback(TARNIS_NOTIFY_CALLBACK callback) {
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
