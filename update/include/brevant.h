/* libbrevant.so: the firmware update library.
 *
 * Plain C interface shared with the host program. Every export returns an integer result and
 * never lets an exception escape. Records keep their field order and widths. */
#ifndef BREVANT_H
#define BREVANT_H

#include <stdint.h>

#include <msg_window.h> /* HMSGWND: the host's window (a window handle, HWND, on Windows) */

/* BREVANT_API marks the exports. On Windows brevant.def names them (undecorated, as
 * GetProcAddress finds them) and BREVANT_CALL fixes their calling convention, and that of the
 * function pointers in the records and arguments, to __cdecl: the C default, which is what a host
 * assumes when it declares the functions or the pointers it gets from GetProcAddress without a
 * convention, and which stays right in a host built with another default (/Gz). On x86-64 there
 * is a single convention and the word changes nothing. */
#if defined(_WIN32)
#  define BREVANT_API
#  define BREVANT_CALL __cdecl
#elif defined(BREVANT_BUILDING_LIBRARY)
#  define BREVANT_API __attribute__((visibility("default")))
#  define BREVANT_CALL
#else
#  define BREVANT_API
#  define BREVANT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Firmware packages
 *
 * A package file holds several components, each a block of bytes with a small text header, and
 * ends with a 20-byte tag that proves the file is whole. The package functions need no
 * initialisation of the library and may be used on their own.
 * ------------------------------------------------------------------------------------------- */

/* An opened package. Created by IPU1_OpenPackage, freed by IPU1_ClosePackage. The package owns
 * a copy of the whole file; `header` and `first_component` point into that copy. */
typedef struct Package {
  int32_t size;                         /* file size in bytes */
  unsigned char* data;                  /* the whole file */
  int32_t component_count;              /* the number read from the package header */
  const char* header;                   /* the package header text (NUL-terminated) */
  const unsigned char* first_component; /* the first component record */
} Package;

/* Results of the package functions besides the counts and sizes they return. */
/* clang-format off */ /* (comments over two lines, aligned by hand) */
#define IPU1_PKG_NOT_A_PACKAGE 0       /* open: unreadable, shorter than 30 bytes, no signature */
#define IPU1_PKG_DAMAGED (-1)          /* open: the tag does not match the contents, or the header
                                          gives a negative component count */
#define IPU1_PKG_NO_SUCH_INDEX (-1)    /* index not below the component count */
#define IPU1_PKG_BUFFER_TOO_SMALL (-2) /* the component is larger than the buffer */
#define IPU1_PKG_BAD_RECORD (-3)       /* a record up to the index has a negative size, lacks the
                                          end of its header, or runs into the tag */
#define IPU1_PKG_WRITE_FAILED (-4)     /* save: the output file could not be created or written */
#define IPU1_PKG_NEGATIVE_INDEX (-999) /* index below 0 */
/* clang-format on */

/* Opens the package file at `path`, reads it whole and checks its tag.
 * Returns the component count and stores a new package through `package`; 0 for a file that
 * cannot be read, is shorter than 30 bytes or lacks the signature (no package); -1 when the tag
 * does not match or the header gives a negative component count (no package). A package is
 * also handed out when its header gives no count or 0 (result 0); check *package to tell this
 * apart from a file that is not a package. */
BREVANT_API int32_t BREVANT_CALL IPU1_OpenPackage(const char* path, Package** package);

/* Frees a package. Always returns 1. */
BREVANT_API int32_t BREVANT_CALL IPU1_ClosePackage(Package* package);

/* Size in bytes of the component at `index` (from 0). Without a buffer, only the size is
 * returned; with one, the data is copied into it when it fits in `buffer_size` bytes, else -2
 * is returned and nothing is written. Other results: -1, -3, -999 as above. */
BREVANT_API int32_t BREVANT_CALL IPU1_GetComponentData(Package* package, int32_t index, void* buffer,
                                                       int32_t buffer_size);

/* Writes the component at `index` to the file at `path` (an existing file is overwritten).
 * Returns the size on success; the non-positive result of IPU1_GetComponentData otherwise (a
 * size of 0 writes no file); -4 when the file cannot be created or written, in which case no
 * file is left behind. */
BREVANT_API int32_t BREVANT_CALL IPU1_SaveComponentToFile(Package* package, int32_t index, const char* path);

/* ---------------------------------------------------------------------------------------------
 * Firmware updates
 *
 * Calling order: IPU1_InitLog (optional, at any time), IPU1_UpdateInit once, one of the two
 * registrations of a notification target, any number of jobs (IPU1_StartUpdateFile, then
 * IPU1_CleanupUpdateFile once the job has ended), IPU1_UpdateCleanup once at the end.
 *
 * Settings (environment, read by IPU1_UpdateInit):
 *   BREVANT_UPGRADE_LIBRARY  the upgrade library to load instead of "libipmestral.so"
 *                            ("ipmestral.dll" on Windows) beside this library; a name without a
 *                            folder ('/', or '\\' on Windows) is looked for beside this library
 * ------------------------------------------------------------------------------------------- */

struct _tagTarnisContext; /* the upload client's connection record (tarnis.h) */

/* One firmware update of one device; its address is the job's identity in every notification.
 * Created zero-filled by IPU1_StartUpdateFile, freed by IPU1_CleanupUpdateFile. Texts are
 * NUL-terminated; a longer text given by the host or the device is cut to fit its field. */
typedef struct UpdateJob {
  char url[200];                     /* device URL as given by the host */
  char id[100];                      /* device user id */
  char password[100];                /* device password */
  int32_t file_type;                 /* 1 to 3; only 1 can be updated */
  char file[2048];                   /* firmware file path */
  int32_t upgrade_option;            /* 0: upgrade mode 176, else 177 */
  char mac[1024];                    /* the device's MAC address as the device reports it */
  char ip[200];                      /* device address for the transfer: dotted IPv4 text when the URL's host
                                        resolves, else the host text; empty until known */
  int32_t port;                      /* update port: 4004 for type-1 devices; 0 until known */
  int32_t device_type;               /* 0 until known, then 1 or 2 */
  struct _tagTarnisContext* context; /* upload connection of a type-2 job */
  int32_t user_value1;               /* the host's values, kept unchanged */
  int32_t user_value2;
} UpdateJob;

/* One notification to the host; valid only during the delivery. */
typedef struct UpdateNotify {
  char ip[100];    /* device address text */
  int32_t port;    /* device update port (4004 for type-1 jobs) */
  char text[2048]; /* "action=...&status=..." text */
  int32_t value1;
  int32_t value2;
} UpdateNotify;

/* The host's notification callback: (job, record). No record (NULL): the job has ended. A
 * notification that matches no job (a progress report of an unknown address) has no job. */
typedef int32_t(BREVANT_CALL* UpdateNotifyCallback)(UpdateJob* job, UpdateNotify* notify);

/* The failure codes recorded during one start call, oldest first. */
typedef struct ErrorTrace ErrorTrace;
typedef void(BREVANT_CALL* ErrorTraceLogHook)(ErrorTrace* trace, int32_t code, const char* text);
struct ErrorTrace {
  ErrorTraceLogHook log_hook; /* writes a line to the update log, or NULL */
  int32_t level;              /* the log level at the start of the call */
  int32_t* codes;             /* recorded codes, oldest first */
  int32_t room;               /* codes that `codes` can hold */
  int32_t count;              /* recorded codes */
};

/* Results of IPU1_UpdateInit. */
#define IPU1_INIT_OK 1
#define IPU1_INIT_NO_UPGRADE_LIBRARY (-1) /* not loaded, or an entry point missing */
#define IPU1_INIT_UPLOAD_CALLBACK (-2)    /* the upload client refused the callback */
#define IPU1_INIT_UPLOAD_START (-3)       /* the upload client did not start */

/* Binds the upgrade library, registers the notification callbacks, starts the upload client and
 * creates the job list. Returns 1 or one of the negative results above; cleanup releases what a
 * failed call acquired. A second call while initialised returns 1 and changes nothing. */
BREVANT_API int32_t BREVANT_CALL IPU1_UpdateInit(void);

/* Undoes IPU1_UpdateInit in reverse order. Jobs are not freed: the host releases each one
 * with IPU1_CleanupUpdateFile first. */
BREVANT_API void BREVANT_CALL IPU1_UpdateCleanup(void);

/* Sets the update log: every recorded failure of a start call is appended to the file at
 * `path` (NULL or empty: no log); the summary line of a start call only at `level` 3 or more.
 * Valid at any time, also before IPU1_UpdateInit. */
BREVANT_API void BREVANT_CALL IPU1_InitLog(int8_t level, const char* path);

/* Sends every notification to `callback` (NULL: to nobody). Replaces an earlier window. Always 1. */
BREVANT_API int32_t BREVANT_CALL IPU1_RegistUpdateCallback(UpdateNotifyCallback callback);

/* Sends every notification to `window` as message `message`, synchronously: wParam is the
 * address of a location that holds the record's address (a null address at the end of a job),
 * lParam the job's address. Replaces an earlier callback. Always 1. */
BREVANT_API int32_t BREVANT_CALL IPU1_RegistNotifyMessage(HMSGWND window, uint32_t message);

/* Starts the update of one device. A new job is stored through `job` in every case and stays
 * listed until IPU1_CleanupUpdateFile. Returns 1 when the update was started, otherwise the code
 * that the failing step recorded in the trace (texts from
 * IPU1_GetMessageFromStartUpdateFileError; ge_StartUpdateFile gives the mapping):
 *      -1  the file type is not 1 to 3
 *      -2  the device type could not be read, unless the check answered -41 or -46
 *     -41  the device type check reached no device (the result in place of its -2)
 *     -46  the device type check's id or password was refused (the result in place of its -2)
 *    -101  type 2: the file type is not 1
 *    -102  type 2: the update settings could not be read
 *    -103  type 2: the update settings lack the enable flag
 *    -104  type 2: the update function is disabled
 *    -105  type 2: the update settings lack the update port
 *    -106  type 2: the MAC address could not be read
 *    -110  type 2: the function list could not be read
 *    -111  type 2: the function list does not offer function 2000
 *    -120  type 2: no connection to the device's update port
 *    -130  type 2: the upload did not start (recorded and logged only; the result is -9999)
 *    -201  type 1: the file type cannot be upgraded
 *    -202  type 1: the firmware version could not be read
 *    -203  type 1: the firmware version is below 600
 *    -206  type 1: the MAC address could not be read (recorded and logged only; the result is -9999)
 *   -9999  any other failure */
BREVANT_API int32_t BREVANT_CALL IPU1_StartUpdateFile(UpdateJob** job, const char* url, const char* id,
                                                      const char* password, const char* file, int32_t file_type,
                                                      int32_t upgrade_option, int32_t user_value1, int32_t user_value2);

/* Releases a job: closes its upload connection, unlists and frees it; no notification for the
 * job starts afterwards. For a started job, call it only after the job's end-of-job
 * notification. It never waits for a notification: it may be called from inside the job's own
 * notifications, in the callback or in the window procedure, on any thread; the release is then
 * completed as soon as the notification in progress has returned. */
BREVANT_API void BREVANT_CALL IPU1_CleanupUpdateFile(UpdateJob* job);

/* The result code of a start call for the codes in `trace` (the newest decides). */
BREVANT_API int32_t BREVANT_CALL ge_StartUpdateFile(ErrorTrace* trace);

/* Writes the text for a start result into `buffer` (at most `size` bytes, always terminated;
 * a text that does not fit is cut). Returns 1. */
BREVANT_API int32_t BREVANT_CALL IPU1_GetMessageFromStartUpdateFileError(int32_t errcode, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* BREVANT_H */
