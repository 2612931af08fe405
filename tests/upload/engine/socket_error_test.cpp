#include "upload/engine/socket_error.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/upload/engine/engine_test_support.h"
#include "upload/dbg_log.h"

namespace {

// Every message carries the library's prefix.
const std::string P = "tarnis:";

struct Entry {
  int code;
  const char* text;
};

// The text table as the engine's documentation gives it.
constexpr Entry kTable[] = {
    {0, "No Error"},
    {997, "An overlapped operation was WSA_IO_PENDING."},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No Route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc Quota Exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network SubSystem is unavailable"},
    {10092, "WINSOCK DLL Version out of range"},
    {10093, "Successful WSASTARTUP not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
};

TEST(SocketErrorText, EveryCodeOfTheTableHasItsText) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
  for (const Entry& e : kTable) {
    SCOPED_TRACE(e.code);
    ASSERT_NE(SocketErrorText(e.code), nullptr);
    EXPECT_STREQ(SocketErrorText(e.code), e.text);
    capture.clear();
    EXPECT_EQ(ReportSocketError(e.code, "ctx"), 0);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{P + "ctx - " + e.text + " \r\n"});
  }
}

TEST(SocketErrorText, CodesOutsideTheTableAreUnknown) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
  EXPECT_STREQ(SocketErrorText(997), "An overlapped operation was WSA_IO_PENDING.");
  for (int code : {996, 1, 10000, 10072, 10080, 10090, 10094, 11005, -1, 20104}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(SocketErrorText(code), nullptr);
    capture.clear();
    ReportSocketError(code, nullptr);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{P + "Unknown Error (" + std::to_string(code) + ") \r\n"});
  }
}

TEST(ReportSocketError, LineAndOutBufferForms) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
  char out[128];
  EXPECT_EQ(ReportSocketError(10061, "CClient::m_Connect", out, sizeof out), 0);
  EXPECT_STREQ(out, "Connection refused(10061) - CClient::m_Connect");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{P + "CClient::m_Connect - Connection refused \r\n"});

  capture.clear();
  ReportSocketError(0, nullptr, out, sizeof out);
  EXPECT_STREQ(out, "No Error(0)");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{P + "No Error \r\n"});

  // A context ending with a blank keeps it before the separator.
  capture.clear();
  ReportSocketError(996, "CSocketCommon::_ReceivingPacket - WSARecv() Fail ", out, sizeof out);
  EXPECT_STREQ(out, "Unknown Error (996)(996) - CSocketCommon::_ReceivingPacket - WSARecv() Fail ");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{
                                 P + "CSocketCommon::_ReceivingPacket - WSARecv() Fail  - Unknown Error (996) \r\n"});

  // A short buffer is cut, never overrun.
  char small[8];
  ReportSocketError(10054, "ctx", small, sizeof small);
  EXPECT_STREQ(small, "Connect");
}

}  // namespace
