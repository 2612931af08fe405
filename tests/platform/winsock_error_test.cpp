#include "platform/winsock_error.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/loopback.h"

namespace wsa = platform::wsa;

TEST(WinsockError, TranslatesSystemNumbers) {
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
  EXPECT_EQ(wsa::from_errno(ENOENT), wsa::kUnmappedBase + ENOENT);
}

TEST(WinsockError, TranslatesResolverFailures) {
  EXPECT_EQ(wsa::from_resolver_error(EAI_NONAME), 11001);
  EXPECT_EQ(wsa::from_resolver_error(EAI_AGAIN), 11002);
  EXPECT_EQ(wsa::from_resolver_error(EAI_FAIL), 11003);
  EXPECT_EQ(wsa::from_resolver_error(0), 0);
}

TEST(WinsockError, ARefusedLoopbackConnectReads10061) {
  const sockaddr_in addr = loopback::address(loopback::closed_port());
  const loopback::Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_NE(::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(wsa::last_error(), wsa::kECONNREFUSED);
}
