// Inside the upload client library: the steps behind the exports, shared by its source files
// and by its tests. Nothing here is exported from libtarnis.so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <tarnis.h>
#include "upload/engine/client.h"

namespace tarnis {

// Library-wide notification targets (written by the caller, read by the workers).
extern std::atomic<HMSGWND> hNotifyWnd;
extern std::atomic<TARNIS_NOTIFY_CALLBACK> pfnNotify;

constexpr int kInitialRecvBufSize = 10240;
constexpr int kNotifyBytes = static_cast<int>(sizeof(_tagTTARNISNOTIFY));  // 2056
constexpr int kTokenLength = 32;
constexpr int kEscapeLength = 9;

// The engine callback of every context: logs the code, delivers the queued replies, reports the
// end of the connection and wakes tarnis_Connect. Always 0.
int _lpCallbackProc(CLIENTNOTIFY* record);
// Copies the first 2056 bytes of a reply over the zero-filled Notify record and notifies
// synchronously. 0.
int DeliverReply(CClient* client, _tagTarnisContext* context, const unsigned char* bytes, int length);
// The one way to the notification target: the window when set (sent when synchronous, else
// posted), otherwise the callback; nothing when neither is set, or once the client is released.
void NotifyOwner(CClient* client, _tagTarnisContext* context, _tagTTARNISNOTIFY* record, bool synchronous);
// Marks the context's worker as inside a synchronous window send, which tarnis_Close does not
// wait for (the window's thread may be the one closing).
void EnterWindowSend(_tagTarnisContext* context);
void LeaveWindowSend(_tagTarnisContext* context);

// Signals the context's connect event, when it exists, under the lock that tarnis_Connect takes
// to remove it; and the pair of operations tarnis_Connect uses.
void SignalConnectEvent(_tagTarnisContext* context);

// The credential key (AuthenKey): TARNIS_AUTHEN_KEY from the environment when it holds at least
// 16 bytes, else the built-in default. Only its first 16 bytes enter the cipher.
std::string AuthenKey();
// 32 token bytes into `destination` (size at least 64): 32; −1 and nothing written otherwise.
int MakeAuthenToken(const char* userId, const char* password, unsigned char* destination, int size);
// Escapes 0x00, 0x2C, 0x3D and 0x7C as nine bytes each. 0 with `outLength` set; −1 when
// `destinationSize` cannot hold the result (nothing counted).
int EncodeAuthen(const unsigned char* bytes, int length, unsigned char* destination, int destinationSize,
                 int* outLength);
// The request text with the encoded token of these credentials, without its terminator.
std::string MakeRequestText(const char* userId, const char* password);
// The most TARNIS_SEND_STALL_MS may ask for: one day.
constexpr long long kMaxSendStallMs = 24LL * 60 * 60 * 1000;
// The send stall bound (TARNIS_SEND_STALL_MS from the environment: milliseconds a send may go
// without the device taking a byte, 0 for no bound); the engine's generous default when unset,
// not a plain decimal number, or past kMaxSendStallMs.
std::optional<std::chrono::milliseconds> SendStallSetting();
// The engine's results as the exports' numbers, all mapped in one place (tarnis.cpp).
// tarnis_Open: none when the notification targets could not be set (−1), else the socket's
// opening: 0, −1 (a socket exists), −2 (no socket), −3 (the bind failed).
int OpenResultCode(std::optional<OpenResult> opened);
// The transmit result's number in the log: 0 tried, −1 lock timed out, −2 not connected, −3 the
// lock's wait failed, −4 too long.
int TransmitResultNumber(SendResult result);
// tarnis_Upload's result for the send (after logging it): 0 when every byte went out; −7 too
// long; −2 not connected (or the connection given up); −6 otherwise.
int UploadSendCode(SendResult result, int sendError);
// Reads (maps) the file and sends the request as one framed packet: 0, −2, −4, −5, −6, −7.
int SendUploadRequest(CClient* client, const char* path, const char* userId, const char* password);

// Overwrites memory that held a secret, in a way the compiler does not drop.
void SecureZero(void* data, std::size_t size);

}  // namespace tarnis
