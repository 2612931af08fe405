// The engine callback of every context: replies from the client's in-queue to the notification
// target, the end of the connection, and the wake-up of tarnis_Connect.
#include <cstdlib>
#include <cstring>

#include "upload/dbg_log.h"
#include "upload/tarnis_internal.h"

namespace tarnis {

namespace {

// Takes every packet queued so far, under one lock, and delivers it, oldest first, while the
// connection lasts. Each record is filled straight from the packet's bytes where the engine read
// them; the receive buffer keeps its size rule (the largest reply seen) for the context's record.
// Packets taken after the connection is gone or the client released are dropped with the
// taking: no notification may follow a release.
void ReceiveLoop(CClient* client, _tagTarnisContext* context) {
  for (;;) {
    if ((client->GetState() & STATE_CONNECTED) == 0) return;
    TakenPackets taken;
    if (client->TakeQueued(taken) != TakeResult::Ok) return;
    const char* bytes = nullptr;
    int size = 0;
    while (taken.Next(bytes, size)) {
      if (size <= 0) continue;
      if ((client->GetState() & STATE_CONNECTED) == 0 || client->IsReleased()) return;
      if (size > context->nRecvBufSize) {
        auto* grown = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
        if (grown != nullptr) {
          DbgMessage(1, "받는버퍼 모질라서 크게 할당 %d -> %d \r\n", context->nRecvBufSize, size);
          std::free(context->pRecvBuf);
          context->pRecvBuf = grown;
          context->nRecvBufSize = size;
        }
      }
      DeliverReply(client, context, reinterpret_cast<const unsigned char*>(bytes), size);
    }
  }
}

// The record is filled through the C library's memcpy and memset: the compiler's own inline form
// of a copy or fill of unknown length is a string instruction (rep movs, rep stos) whose start-up
// costs more than the whole rest of a reply's delivery, where the library picks the widest moves
// the processor has. Called through these pointers so that the compiler cannot inline them.
void* (*volatile g_copy)(void*, const void*, std::size_t) = &std::memcpy;
void* (*volatile g_fill)(void*, int, std::size_t) = &std::memset;

const char* CodeLine(int code) {
  switch (code) {
    case _FD_CONNECT: return "_lpCallbackProc _FD_CONNECT \r\n";
    case _FD_CLOSE: return "_lpCallbackProc _FD_CLOSE \r\n";
    case _FD_CLOSE_WSAECONNABORTED: return "_lpCallbackProc _FD_CLOSE_WSAECONNABORTED \r\n";
    case _FD_CLOSE_WSAECONNRESET: return "_lpCallbackProc _FD_CLOSE_WSAECONNRESET \r\n";
    case _FD_CLOSE_WSAENETDOWN: return "_lpCallbackProc _FD_CLOSE_WSAENETDOWN \r\n";
    case _FD_CONNECT_WSAECONNREFUSED: return "_lpCallbackProc _FD_CONNECT_WSAECONNREFUSED \r\n";
    case _FD_CONNECT_WSAETIMEDOUT: return "_lpCallbackProc _FD_CONNECT_WSAETIMEDOUT \r\n";
    case _FD_WRITE_WRITABLE: return "_lpCallbackProc _FD_WRITE_WRITABLE \r\n";
    case _FD_WRITE_WSAENETDOWN: return "_lpCallbackProc _FD_WRITE_WSAENETDOWN \r\n";
    case _FD_READ_WSAENETDOWN: return "_lpCallbackProc _FD_READ_WSAENETDOWN \r\n";
    default: return nullptr;
  }
}

bool EndsConnection(int code) {
  return code == _FD_CLOSE || (code >= _FD_CLOSE_WSAECONNABORTED && code <= _FD_CONNECT_WSAETIMEDOUT);
}

}  // namespace

int _lpCallbackProc(CLIENTNOTIFY* record) {
  if (record == nullptr || record->pClient == nullptr) return 0;
  CClient* client = record->pClient;
  auto* context = static_cast<_tagTarnisContext*>(client->Owner());
  if (context == nullptr) return 0;
  const int code = record->nCode;

  if (const char* line = CodeLine(code)) DbgMessage(1, "%s", line);
  if (code == _FD_READ) ReceiveLoop(client, context);

  if ((client->GetState() & (STATE_CONNECTED | STATE_WRITABLE)) == (STATE_CONNECTED | STATE_WRITABLE))
    SignalConnectEvent(context);

  if (EndsConnection(code)) NotifyOwner(client, context, nullptr, false);
  return 0;
}

int DeliverReply(CClient* client, _tagTarnisContext* context, const unsigned char* bytes, int length) {
  // The reply's bytes, then zeros to the record's end (a reply is usually far shorter).
  const std::size_t copied =
      bytes != nullptr && length > 0 ? static_cast<std::size_t>(length < kNotifyBytes ? length : kNotifyBytes) : 0;
  auto* record = reinterpret_cast<unsigned char*>(&context->Notify);
  if (copied > 0) g_copy(record, bytes, copied);
  g_fill(record + copied, 0, sizeof(context->Notify) - copied);
  NotifyOwner(client, context, &context->Notify, true);
  return 0;
}

void NotifyOwner(CClient* client, _tagTarnisContext* context, _tagTTARNISNOTIFY* record, bool synchronous) {
  // Once tarnis_Close has released the client, no notification for the context starts.
  if (client->IsReleased()) return;
  if (HMSGWND window = hNotifyWnd.load()) {
    const auto wparam = reinterpret_cast<uintptr_t>(record);
    if (synchronous) {
      // Marked before the last look at the release, so that tarnis_Close either sees the mark
      // (and does not wait for a worker that may be waiting for it) or this sees the release.
      EnterWindowSend(context);
      if (!client->IsReleased()) MsgWindowSend(window, WM_UPLOAD_NOTIFY, wparam, 0);
      LeaveWindowSend(context);
    } else {
      MsgWindowPost(window, WM_UPLOAD_NOTIFY, wparam, 0);
    }
    return;
  }
  if (TARNIS_NOTIFY_CALLBACK callback = pfnNotify.load()) callback(context, record);
}

}  // namespace tarnis
