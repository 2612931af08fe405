#include "upload/engine/socket_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/upload/engine/engine_test_support.h"
#include "upload/dbg_log.h"

namespace {

// Every message carries the library's prefix.
const std::string P = "tarnis:";

// Rows at the table's edges and on both sides of its gaps (the codes in the gaps are unknown,
// below), each in the log line's form with a context.
TEST(SocketErrorText, CodesAtTheTablesEdgesHaveTheirTexts) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
  const struct {
    int code;
    const char* text;
  } rows[] = {
      {0, "No Error"},
      {997, "An overlapped operation was WSA_IO_PENDING."},
      {10004, "Interrupted system call"},
      {10071, "Too many levels of remote in path"},
      {10091, "Network SubSystem is unavailable"},
      {11004, "Valid name, no data record of requested type"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(SocketErrorText(row.code), row.text);
    capture.clear();
    EXPECT_EQ(ReportSocketError(row.code, "ctx"), 0);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{P + "ctx - " + row.text + " \r\n"});
  }
}

TEST(SocketErrorText, CodesOutsideTheTableAreUnknown) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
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
