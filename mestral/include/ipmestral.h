/* libipmestral.so: the upgrade client for type-1 devices. It sends a firmware file to the
 * device's upgrade port (4004) with the upgrade mode and a credential digest, reports the
 * device's progress through a registered callback, and returns the device's result.
 * The update library loads it by file name at run time; its two entry points are looked up by
 * name. The protocol on the wire is written down in docs/device-protocols.md. */
#ifndef IPMESTRAL_H
#define IPMESTRAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* IPMESTRAL_API marks the exports. On Windows ipmestral.def names them (undecorated, as
 * GetProcAddress finds them) and IPMESTRAL_CALL fixes their calling convention, and the
 * callback's, to __cdecl, the C default, as a caller that declares the pointers it gets from
 * GetProcAddress without a convention assumes. On x86-64 the word changes nothing. */
#if defined(_WIN32)
#  define IPMESTRAL_API
#  define IPMESTRAL_CALL __cdecl
#elif defined(IPMESTRAL_BUILDING_LIBRARY)
#  define IPMESTRAL_API __attribute__((visibility("default")))
#  define IPMESTRAL_CALL
#else
#  define IPMESTRAL_API
#  define IPMESTRAL_CALL
#endif

/* Upgrade modes. */
#define IPMESTRAL_MODE_NORMAL 176
#define IPMESTRAL_MODE_OPTION 177

/* Results of UpGradeEx that the library reports itself (the device reports the others). */
#define IPMESTRAL_ERR_NOT_REACHABLE (-1) /* no connection to the upgrade port */
#define IPMESTRAL_ERR_FILE_NOT_FOUND (-11)
#define IPMESTRAL_ERR_FILE_READ (-13)
#define IPMESTRAL_ERR_CONNECTION_CUT (-14) /* the connection ended during the transfer */
#define IPMESTRAL_ERR_NO_ANSWER (-15)      /* the device did not answer in time */
#define IPMESTRAL_ERR_TIMEOUT (-18)        /* the file could not be sent in time */

/* Progress: the device address text as UpGradeEx received it, the percent of the file the
 * device has received (0..100) and the number of bytes it has received. Called on the thread
 * that runs UpGradeEx. Its result is not used. */
typedef int(IPMESTRAL_CALL* UpgradeProgressFn)(const char* address, int progress, int extra);

/* Sets the progress callback for every upgrade that starts afterwards; null removes it. */
IPMESTRAL_API void IPMESTRAL_CALL SetUpgradeCallback(UpgradeProgressFn callback);

/* Upgrades the device at `address` (dotted IPv4 text) with the firmware file `file`.
 * `credentials` points at the caller's block of two 100-byte texts (id, then password); the
 * device checks only `digest`, 16 raw bytes (all zero when no id is given). `mode` is 176 or
 * 177. Returns when the upgrade has ended: greater than 0 success (1 updated, 2 skipped),
 * 0 or less a failure (the device's code or one of the IPMESTRAL_ERR_ codes).
 *
 * Settings (environment): IPMESTRAL_PORT (default 4004), IPMESTRAL_CONNECT_TIMEOUT_MS
 * (default 5000), IPMESTRAL_IO_TIMEOUT_MS (longest silence of the device while a record is
 * awaited, and longest stall of a send; default 30000). */
IPMESTRAL_API int IPMESTRAL_CALL UpGradeEx(const char* address, const char* credentials, const unsigned char* digest,
                                           const char* file, int mode);

#ifdef __cplusplus
}
#endif

#endif /* IPMESTRAL_H */
