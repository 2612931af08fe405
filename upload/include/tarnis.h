/* tarnis: the upload client library. A caller opens a context (one TCP client with its own
 * worker thread), connects it to a device's update port, hands it one firmware file to upload,
 * and learns of the device's replies through a notification callback or a window message.
 *
 * Order of use: tarnis_Init (nests like the socket layer's own start); tarnis_RegistNotifyCallback
 * or tarnis_SetupNotifyMessage (any time); per device tarnis_Open, tarnis_Connect, tarnis_Upload;
 * replies arrive as notifications; tarnis_Remove (which includes tarnis_Close); tarnis_DeInit.
 *
 * Plain C, usable from C and C++. Every export takes a context that tarnis_Open handed out; none
 * accepts a null context. */
#ifndef TARNIS_H
#define TARNIS_H

#include <stdint.h>

#include <msg_window.h> /* HMSGWND: the window handle, a pointer to a {send, post} record */

/* TARNIS_API marks the exports. On Windows tarnis.def names them (undecorated, as
 * GetProcAddress finds them) and TARNIS_CALL fixes their calling convention, and the callback's, to
 * __cdecl: the C default, which is what a host assumes when it declares the functions or the
 * pointers it gets from GetProcAddress without a convention, and which stays right in a host built
 * with another default (/Gz). On x86-64 there is a single convention and the word changes nothing. */
#if defined(_WIN32)
#  define TARNIS_API
#  define TARNIS_CALL __cdecl
#elif defined(TARNIS_BUILDING_LIBRARY)
#  define TARNIS_API __attribute__((visibility("default")))
#  define TARNIS_CALL
#else
#  define TARNIS_API
#  define TARNIS_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The window message of a notification: word parameter = address of the context's Notify
 * record for a reply, 0 for the end of the connection; long parameter always 0. */
#define WM_UPLOAD_NOTIFY 2258 /* WM_USER (0x400) + 1234 */

/* Results of the exports. */
#define TARNIS_OK 0
#define TARNIS_ERR_NO_CLIENT (-1)     /* the context has no client (never opened or closed) */
#define TARNIS_ERR_NOT_CONNECTED (-2) /* not connected and writable; tarnis_Open: no socket */
#define TARNIS_ERR_BIND (-3)          /* tarnis_Open: the local address could not be bound */
#define TARNIS_ERR_FILE_OPEN (-4)     /* tarnis_Upload: the file cannot be opened */
#define TARNIS_ERR_FILE_READ (-5)     /* tarnis_Upload: the file could not be read whole */
#define TARNIS_ERR_SEND_FAILED (-6)   /* tarnis_Upload: the framed send did not complete */
#define TARNIS_ERR_TOO_LARGE (-7)     /* tarnis_Upload: request payload over 99,999,983 bytes */
/* tarnis_Init */
#define TARNIS_INIT_NO_SOCKET_LAYER 1 /* the socket layer cannot be started */
#define TARNIS_INIT_BAD_VERSION 2     /* the socket layer does not offer version 2.2 */

/* The most payload one framed request can carry: 99,999,999 bytes of header and payload. */
#define TARNIS_MAX_REQUEST_PAYLOAD 99999983

/* The connection object of a context; opaque to callers. */
#ifdef __cplusplus
class CClient;
#else
typedef struct CClient CClient;
#endif

/* How the connection object reports an event code to the library: the client and the code.
 * The connection engine uses this same declaration. */
typedef struct CLIENTNOTIFY {
  CClient* pClient;
  int nCode;
} CLIENTNOTIFY;

/* Handles the library keeps in a context (an event, a named mutex); opaque to callers. */
typedef void* TARNIS_HANDLE;

/* One device reply: the first 2056 bytes of the reply's payload copied unchanged over a
 * zero-filled record. szText may lack a terminator when the reply has no zero byte among its
 * first 2048 bytes: bound every copy to 2048 bytes. */
typedef struct _tagTTARNISNOTIFY {
  char szText[2048]; /* payload bytes 0-2047 */
  int32_t nValue1;   /* payload bytes 2048-2051, little-endian; 0 when the reply is shorter */
  int32_t nValue2;   /* payload bytes 2052-2055, little-endian; 0 when the reply is shorter */
} _tagTTARNISNOTIFY;

/* One upload connection, created zero-filled by tarnis_Open and freed by tarnis_Remove.
 * Callers read szAddress and nPort and own pUserData; the other fields belong to the library. */
typedef struct _tagTarnisContext {
  CClient* pClient;            /* the socket client; null after tarnis_Close */
  TARNIS_HANDLE hConnectEvent; /* exists only while tarnis_Connect waits */
  TARNIS_HANDLE hRequestMutex; /* this context's handle of the named mutex "mutex_request" */
  char szAddress[100];         /* local address given to tarnis_Open, then the device address */
  int32_t nPort;               /* device port given to tarnis_Connect (0 before) */
  CLIENTNOTIFY ClientNotify;   /* the record in which the client reports its event codes */
  _tagTTARNISNOTIFY Notify;    /* the reply being delivered; valid only during its notification */
  int32_t nRecvBufSize;        /* size of pRecvBuf: 10240 after tarnis_Open, 0 after tarnis_Close */
  unsigned char* pRecvBuf;     /* the reply receive buffer */
  void* pUserData;             /* the caller's own value; the library never touches it */
} _tagTarnisContext;

/* The local adapter table: one library-wide table, overwritten by every call. */
typedef struct _tagTIPADAPTERINFO {
  char szIPAddress[8][20]; /* IPv4 address texts of the first 8 adapters; the rest empty */
  int32_t nCount;          /* entries filled, 0 to 8 */
} _tagTIPADAPTERINFO;

/* The notification callback: a reply (record valid only during the call), or the end of the
 * connection (record null). Runs on the context's worker thread; it may close or remove any
 * context, its own included. */
typedef void(TARNIS_CALL* TARNIS_NOTIFY_CALLBACK)(_tagTarnisContext* context, _tagTTARNISNOTIFY* notify);

/* 0; 1 the socket layer cannot be started; 2 it does not offer version 2.2. */
TARNIS_API int32_t TARNIS_CALL tarnis_Init(void);
/* Forgets the notification window (the callback stays) and stops the socket layer once. 0. */
TARNIS_API int32_t TARNIS_CALL tarnis_DeInit(void);

/* Creates a context and stores it through `context` at once, also when a later step fails.
 * localAddress: dotted IPv4 text to bind to, or null for any. 0; -2 no socket could be created
 * (also without tarnis_Init); -3 the bind failed. The caller removes the context in any case. */
TARNIS_API int32_t TARNIS_CALL tarnis_Open(_tagTarnisContext** context, const char* localAddress);
/* Ends the client: no notification for the context starts after this returns. It waits (at most
 * 10 s) for a notification of the context running on another thread, except for one that may
 * be waiting for the caller: called from inside a notification of the context (the callback, or
 * the window procedure handling a sent reply), it returns at once and the worker ends right
 * after that notification. 0; -1 when the context has no client. */
TARNIS_API int32_t TARNIS_CALL tarnis_Close(_tagTarnisContext* context);
/* tarnis_Close, then frees the context (once a notification still running for it has returned).
 * 0. */
TARNIS_API int32_t TARNIS_CALL tarnis_Remove(_tagTarnisContext* context);
/* 1 when the client's socket is open, else 0. */
TARNIS_API int32_t TARNIS_CALL tarnis_IsOpen(_tagTarnisContext* context);

/* Connects to the dotted IPv4 address and port and waits up to timeoutSeconds for the
 * connection to become writable. 0 connected; -1 no client; -2 not connected in time (a refused
 * connection also waits the full timeout, and is notified as the end of the connection).
 * szAddress and nPort are set in either case. */
TARNIS_API int32_t TARNIS_CALL tarnis_Connect(_tagTarnisContext* context, const char* address, int32_t port,
                                              int32_t timeoutSeconds);

/* Sends one framed upload request: the request text with the credential token, a zero byte and
 * the file's bytes. Returns when the send has ended. 0 sent whole; -1 no client; -2 not
 * connected and writable (also once a send on the connection did not complete); -4 file cannot
 * be opened; -5 file not read whole; -6 the send did not complete: the connection is then given
 * up and its end notified; -7 the request would exceed 99,999,983 bytes (nothing sent).
 * A device that takes no byte for TARNIS_SEND_STALL_MS milliseconds (environment; default
 * 600000, 0 for no bound, at most 86400000; any other value gives the default) fails the send.
 * A device that closes its sending side while it still reads gets the whole request; the end of
 * the connection is notified after the send. */
TARNIS_API int32_t TARNIS_CALL tarnis_Upload(_tagTarnisContext* context, const char* filePath, const char* userId,
                                             const char* password);

/* The notification window (null: none). While set it takes every notification. 0. */
TARNIS_API int32_t TARNIS_CALL tarnis_SetupNotifyMessage(HMSGWND window);
/* The window set last, or null. */
TARNIS_API HMSGWND TARNIS_CALL tarnis_RetrieveNotifyMessageHandle(void);
/* The notification callback (null: none), used while no window is set. 0. */
TARNIS_API int32_t TARNIS_CALL tarnis_RegistNotifyCallback(TARNIS_NOTIFY_CALLBACK callback);

/* The machine's IPv4 adapter addresses. 0 with the table and its count; -1 the list cannot be
 * read or is empty (null and 0); 1 counted but the addresses not read (empty table and 0). The
 * table belongs to the library; the next call replaces its content. */
TARNIS_API int32_t TARNIS_CALL tarnis_GetLocalIPAdapterInfo(_tagTIPADAPTERINFO** info, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* TARNIS_H */
