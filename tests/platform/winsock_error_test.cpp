/*
 * Checks how system error numbers and name resolver results turn into Winsock numbers. On Windows
 * the system already uses those numbers, so from_errno must hand each tested one back unchanged;
 * elsewhere a table pairs errno values with the numbers expected. Resolver codes go through a
 * function of their own, with the same expected results in both builds. The last test gets its
 * error from a real failed connect, which covers the path through last_error as well.
 */
#include "platform/winsock_error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <cerrno>
#endif

#include "tests/common/loopback.h"

namespace wsa = platform::wsa;

#ifdef _WIN32
// The system's numbers are the tool set's numbers: the names stand for the same values, and
// nothing is translated.
TEST(WinsockError, TheSystemsNumbersAreTheNumbers) {
  const struct {
    int system;
    int ours;
  } cases[] = {
      {WSAEINTR, wsa::kEINTR},
      {WSAEBADF, wsa::kEBADF},
      {WSAEACCES, wsa::kEACCES},
      {WSAEFAULT, wsa::kEFAULT},
      {WSAEINVAL, wsa::kEINVAL},
      {WSAEMFILE, wsa::kEMFILE},
      {WSAEWOULDBLOCK, wsa::kEWOULDBLOCK},
      {WSAEINPROGRESS, wsa::kEINPROGRESS},
      {WSAEALREADY, wsa::kEALREADY},
      {WSAENOTSOCK, wsa::kENOTSOCK},
      {WSAEADDRINUSE, wsa::kEADDRINUSE},
      {WSAEADDRNOTAVAIL, wsa::kEADDRNOTAVAIL},
      {WSAENETDOWN, wsa::kENETDOWN},
      {WSAECONNABORTED, wsa::kECONNABORTED},
      {WSAECONNRESET, wsa::kECONNRESET},
      {WSAENOBUFS, wsa::kENOBUFS},
      {WSAEISCONN, wsa::kEISCONN},
      {WSAENOTCONN, wsa::kENOTCONN},
      {WSAETIMEDOUT, wsa::kETIMEDOUT},
      {WSAECONNREFUSED, wsa::kECONNREFUSED},
      {WSAEHOSTUNREACH, wsa::kEHOSTUNREACH},
      {WSAVERNOTSUPPORTED, wsa::kVERNOTSUPPORTED},
      {WSANOTINITIALISED, wsa::kNOTINITIALISED},
      {WSAHOST_NOT_FOUND, wsa::kHOST_NOT_FOUND},
      {WSATRY_AGAIN, wsa::kTRY_AGAIN},
      {WSANO_RECOVERY, wsa::kNO_RECOVERY},
      {WSANO_DATA, wsa::kNO_DATA},
      {WSA_IO_INCOMPLETE, wsa::kIoIncomplete},
      {WSA_IO_PENDING, wsa::kIoPending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.system, c.ours);
    // The number must also survive the translation: WSAECONNRESET goes in as 10054 and comes out
    // as 10054.
    EXPECT_EQ(wsa::from_errno(c.system), c.ours);
  }
}

// Zero means that the resolver succeeded, so it has to stay zero and not become an error.
TEST(WinsockError, ResolverFailuresAreWinsockNumbers) {
  EXPECT_EQ(wsa::from_resolver_error(EAI_NONAME), 11001);
  EXPECT_EQ(wsa::from_resolver_error(EAI_AGAIN), 11002);
  EXPECT_EQ(wsa::from_resolver_error(EAI_FAIL), 11003);
  EXPECT_EQ(wsa::from_resolver_error(0), 0);
}

#else

TEST(WinsockError, TranslatesSystemNumbers) {
  // The expected side is written as plain numbers, not as wsa names, so a wrong constant cannot
  // agree with itself. Two errno values may share a result: EPIPE and ECONNRESET both give 10054,
  // so the translation cannot be reversed.
  const struct {
    int system_error;
    int winsock;
  } cases[] = {
      {0, 0},
      {EINTR, 10004},
      {EBADF, 10009},
      {EACCES, 10013},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043},
      {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ENETRESET, 10052},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},
      {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {ELOOP, 10062},
      {ENAMETOOLONG, 10063},
      {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
      {ENOTEMPTY, 10066},
      {EUSERS, 10068},
      {EDQUOT, 10069},
      {ESTALE, 10070},
      {EREMOTE, 10071},
      {EPIPE, 10054},
  };
  for (const auto& c : cases) EXPECT_EQ(wsa::from_errno(c.system_error), c.winsock) << "errno " << c.system_error;
  // An errno without a Winsock partner is added to kUnmappedBase. It stays distinct from the
  // translated numbers tested above, and subtracting the base gives the errno back.
  EXPECT_EQ(wsa::from_errno(ENOENT), wsa::kUnmappedBase + ENOENT);
}

// EAI codes are numbered separately from errno, so passing one to from_errno would give an
// unrelated result.
TEST(WinsockError, TranslatesResolverFailures) {
  EXPECT_EQ(wsa::from_resolver_error(EAI_NONAME), 11001);
  EXPECT_EQ(wsa::from_resolver_error(EAI_AGAIN), 11002);
  EXPECT_EQ(wsa::from_resolver_error(EAI_FAIL), 11003);
  EXPECT_EQ(wsa::from_resolver_error(0), 0);
}
#endif

TEST(WinsockError, ARefusedLoopbackConnectReads10061) {
  const sockaddr_in addr = loopback::address(loopback::closed_port());
  const loopback::Fd s = loopback::tcp_socket();
  ASSERT_NE(::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Read straight after the connect, since a later system call may overwrite the error. The socket
  // closes only when the test ends, after this check.
  EXPECT_EQ(wsa::last_error(), wsa::kECONNREFUSED);
}
