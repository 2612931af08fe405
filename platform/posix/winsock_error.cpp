/*
 * Translates errno values and resolver results into Winsock numbers through one table and one
 * switch. Both last_error and the EAI_SYSTEM case read the thread's errno, so they must run before
 * another call can overwrite it.
 */
#include "platform/winsock_error.h"

#include <netdb.h>

#include <cerrno>

namespace platform::wsa {
namespace {

// Several system errors may share one Winsock number, as EPERM and EACCES do, so the mapping
// cannot be reversed.
struct Mapping {
  int system_error;
  int winsock;
};

// One table from the system's numbers to the Winsock numbers.
constexpr Mapping kTable[] = {
    {0, kNoError},
    {EINTR, kEINTR},
    {EBADF, kEBADF},
    {EACCES, kEACCES},
    {EPERM, kEACCES},
    {EFAULT, kEFAULT},
    {EINVAL, kEINVAL},
    {EMFILE, kEMFILE},
    {ENFILE, kEMFILE},
    {EWOULDBLOCK, kEWOULDBLOCK},
    {EINPROGRESS, kEINPROGRESS},
    {EALREADY, kEALREADY},
    {ENOTSOCK, kENOTSOCK},
    {EDESTADDRREQ, kEDESTADDRREQ},
    {EMSGSIZE, kEMSGSIZE},
    {EPROTOTYPE, kEPROTOTYPE},
    {ENOPROTOOPT, kENOPROTOOPT},
    {EPROTONOSUPPORT, kEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, kESOCKTNOSUPPORT},
    {EOPNOTSUPP, kEOPNOTSUPP},
    {EPFNOSUPPORT, kEPFNOSUPPORT},
    {EAFNOSUPPORT, kEAFNOSUPPORT},
    {EADDRINUSE, kEADDRINUSE},
    {EADDRNOTAVAIL, kEADDRNOTAVAIL},
    {ENETDOWN, kENETDOWN},
    {ENETUNREACH, kENETUNREACH},
    {ENETRESET, kENETRESET},
    {ECONNABORTED, kECONNABORTED},
    {ECONNRESET, kECONNRESET},
    {EPIPE, kECONNRESET},  // writing to a connection the peer has closed
    {ENOBUFS, kENOBUFS},
    {ENOMEM, kENOBUFS},
    {EISCONN, kEISCONN},
    {ENOTCONN, kENOTCONN},
    {ESHUTDOWN, kESHUTDOWN},
    {ETOOMANYREFS, kETOOMANYREFS},
    {ETIMEDOUT, kETIMEDOUT},
    {ECONNREFUSED, kECONNREFUSED},
    {ELOOP, kELOOP},
    {ENAMETOOLONG, kENAMETOOLONG},
    {EHOSTDOWN, kEHOSTDOWN},
    {EHOSTUNREACH, kEHOSTUNREACH},
    {ENOTEMPTY, kENOTEMPTY},
    {EUSERS, kEUSERS},
    {EDQUOT, kEDQUOT},
    {ESTALE, kESTALE},
    {EREMOTE, kEREMOTE},
};

}  // namespace

int from_errno(int system_error) {
  // Tested ahead of the table, which lists only EWOULDBLOCK; a second row for EAGAIN would be a
  // duplicate where the two are equal.
  if (system_error == EAGAIN) return kEWOULDBLOCK;  // EAGAIN and EWOULDBLOCK may differ
  for (const Mapping& m : kTable)
    if (m.system_error == system_error) return m.winsock;
  // An error without a row keeps its own number as an offset from kUnmappedBase, so it can still
  // be told from the others.
  return kUnmappedBase + system_error;
}

// Takes the return value of a resolver call, not errno; EAI codes are a separate set of numbers.
int from_resolver_error(int resolver_error) {
  switch (resolver_error) {
    case 0: return kNoError;
    case EAI_NONAME: return kHOST_NOT_FOUND;
    case EAI_AGAIN: return kTRY_AGAIN;
    case EAI_FAIL: return kNO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return kNO_DATA;
#endif
    case EAI_ADDRFAMILY: return kNO_DATA;
    case EAI_MEMORY: return kENOBUFS;
    // Here the resolver only says that a system call failed, and the cause is in errno.
    case EAI_SYSTEM: return from_errno(errno);
    // Codes not listed are reported as a lasting failure, not as one worth retrying.
    default: return kNO_RECOVERY;
  }
}

int last_error() { return from_errno(errno); }

}  // namespace platform::wsa
