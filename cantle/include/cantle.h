/* libcantle.so / cantle.dll: queries to the CGI interface of a device's web server.
 *
 * Plain C interface. Every call blocks the calling thread for at most the configured time-outs,
 * is safe to call from many threads at once, writes nothing to the console and never lets an
 * exception escape.
 *
 * Device URL (`url`): "host", "host:port", "http://host[:port][/path]" or
 * "https://host[:port][/path]"; without a scheme, http is used. The path locates the CGI script:
 * no path or "/" means "/cgi-bin/param.cgi"; a path ending in ".cgi" names the script itself;
 * any other path is a prefix put before "/cgi-bin/param.cgi". A URL may not carry a user name,
 * a password, a query or a fragment.
 *
 * Login: `id` and `password` are sent with HTTP digest (RFC 7616: MD5 or SHA-256, plain or
 * session form; of several digest challenges the first the library answers) or basic
 * authentication, whichever the device offers (digest preferred), and only in answer to the
 * device's challenge, never with the first request. NULL stands for an empty text.
 *
 * Results: greater than 0 for success (1), 0 or less for failure (CANTLE_E_...). Text results
 * are written NUL-terminated into `buffer`, never more than `buffer_size` bytes; a value that
 * does not fit is a failure (CANTLE_E_TOO_SMALL), never a shortened text. On every failure with
 * a usable buffer, the buffer holds the empty text.
 *
 * Settings (environment variables, read at each call):
 *   CANTLE_CONNECT_TIMEOUT_MS  bound on reaching the device, default 3000
 *   CANTLE_TIMEOUT_MS          bound on the whole query, default 5000
 *   CANTLE_AUTH                "any" (default), "digest" or "basic" (any letter case)
 *   CANTLE_TLS_VERIFY          "0" accepts any certificate for https; default verifies it
 *   CANTLE_CA_FILE             file of CA certificates (PEM) that https certificates must chain to
 * The time-outs are whole milliseconds from 1 to 600000; any other value (0, text, a larger
 * number) and any other word for CANTLE_AUTH gives the default.
 *
 * On Windows (cantle.dll) the queries go through WinHTTP, https with the system's certificate
 * store; the library answers the device's login itself (WinHTTP's own logins are not used).
 */
#ifndef CANTLE_H
#define CANTLE_H

#include <stdint.h>

/* CANTLE_API marks the exports. On Windows cantle.def names them (undecorated, as
 * GetProcAddress finds them) and CANTLE_CALL fixes their calling convention to __cdecl, the C
 * default, which stays right in a host built with another default (/Gz). On x86-64 there is a
 * single convention and the word changes nothing. */
#if defined(_WIN32)
#  define CANTLE_API
#  define CANTLE_CALL __cdecl
#elif defined(CANTLE_BUILDING_LIBRARY)
#  define CANTLE_API __attribute__((visibility("default")))
#  define CANTLE_CALL
#else
#  define CANTLE_API
#  define CANTLE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* clang-format off */ /* (comments over two lines, aligned by hand) */
#define CANTLE_OK 1                 /* success */
#define CANTLE_E_ARGUMENT (-1)      /* a NULL or empty text where one is needed, a size below 1,
                                       a URL that is not an http or https URL of a device */
#define CANTLE_E_TOO_SMALL (-2)     /* the value does not fit into the buffer with its NUL */
#define CANTLE_E_NOT_FOUND (-3)     /* the device has no such parameter or script (404); for
                                       CGI1_GetKeyword: the key is absent */
#define CANTLE_E_BAD_REQUEST (-4)   /* the device refused the query (400) */
#define CANTLE_E_BAD_ANSWER (-5)    /* an answer that is not what the query asks for: another
                                       name, no type number, a NUL byte, larger than 64 KiB */
#define CANTLE_E_HTTP (-6)          /* another HTTP status than 200, 400, 401, 403, 404 */
#define CANTLE_E_TRANSFER (-9)      /* the connection failed after the device was reached, or
                                       the library could not run (memory, libcurl start-up) */
#define CANTLE_E_UNREACHABLE (-41)  /* no connection: name not resolved, refused, connect timed
                                       out */
#define CANTLE_E_TIMEOUT (-42)      /* connected, but the answer was not complete in time */
#define CANTLE_E_TLS (-43)          /* https: handshake failed or certificate not trusted */
#define CANTLE_E_LOGIN (-46)        /* the device refused the id or password (401 or 403) */
/* clang-format on */

/* Asks the device for its type ("action=type"). Returns the type number: 1 for a type-1 device,
 * 2 (or another positive number) for a type-2 device; else a CANTLE_E_ code. */
CANTLE_API int32_t CANTLE_CALL CGI1_CheckDeviceType(const char* url, const char* id, const char* password);

/* Reads one parameter of a type-1 device ("action=get&name=<name>") and writes its value into
 * `buffer`. Returns CANTLE_OK or a CANTLE_E_ code. */
CANTLE_API int32_t CANTLE_CALL CGI1_GetParamOne(const char* url, const char* id, const char* password, const char* name,
                                                char* buffer, int32_t buffer_size);

/* The same for a type-2 device. */
CANTLE_API int32_t CANTLE_CALL CGI1_GetParamKwcOne(const char* url, const char* id, const char* password,
                                                   const char* name, char* buffer, int32_t buffer_size);

/* Sends the caller's query and writes the whole answer text into `buffer`. The query is plain,
 * unescaped text "key=value&key=value...": '&' separates the pairs and the first '=' of a pair
 * separates key and value; every key and value is escaped before it is sent, so no character of
 * the query can change the request. Example: "action=list&group=Server.Update.*".
 * Returns CANTLE_OK or a CANTLE_E_ code. */
CANTLE_API int32_t CANTLE_CALL CGI1_GetParamKwc(const char* url, const char* id, const char* password,
                                                const char* query, char* buffer, int32_t buffer_size);

/* Reads the value of `key` from an answer text of "key=value" lines (ended by "\n" or "\r\n")
 * and writes it into `buffer`. The key must equal a line's whole key (the text before its first
 * '='), case-sensitively; the first such line counts. An empty value is a success.
 * Returns CANTLE_OK, CANTLE_E_NOT_FOUND when no line has the key, or another CANTLE_E_ code. */
CANTLE_API int32_t CANTLE_CALL CGI1_GetKeyword(const char* text, const char* key, char* buffer, int32_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif /* CANTLE_H */
