/*
 * These tests check what the trace and message calls write to two outputs: the debugger text,
 * collected by the fixture's capture object, and tarnis.log in the working directory. A trace line
 * must reach both, a message only the debugger. Each test goes from load through calls to unload
 * and then reads the file back. The fixture deletes the log before and after each test, because
 * all tests share that one file name.
 */
#include "dbg_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine_test_support.h"

namespace {

// A file that cannot be opened yields an empty string, so a comparison with "" holds for a missing
// log as well as for an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove("tarnis.log");
  }
  void TearDown() override {
    // A failed ASSERT leaves a test body before its own unload, so the library is unloaded here
    // too, before the log is removed.
    DbgLibraryUnload();
    std::filesystem::remove("tarnis.log");
  }
  enginetest::DebugCapture capture;
};

TEST_F(Log, TraceLineFormatsInFileAndDebuggerOutput) {
  DbgLibraryLoad();
  EXPECT_EQ(DbgTraceLine("CClient::m_Close sock %Xh - Closing...", 0x1A4u), 0);
  DbgLibraryUnload();
  // The debugger text carries the prefix and ends in \r\n, while the file line below has a time
  // instead and ends in a space and \n.
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"tarnis:CClient::m_Close sock 1A4h - Closing...\r\n"});
  const std::string file = read_file("tarnis.log");
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d:CClient::m_Close sock 1A4h - Closing\.\.\. \n)")))
      << file;
}

TEST_F(Log, FirstLineAfterALoadReplacesTheOldContent) {
  write_file("tarnis.log", "old line one\nold line two\n");
  DbgLibraryLoad();
  DbgLibraryUnload();
  // Loading alone must not truncate the log; the old content goes only when the first line is
  // written.
  EXPECT_EQ(read_file("tarnis.log"), "old line one\nold line two\n") << "a load and unload without lines changes nothing";

  DbgLibraryLoad();
  DbgTraceLine("first %d", 1);
  DbgTraceLine("second %s", "두번째");
  DbgLibraryUnload();
  const std::string file = read_file("tarnis.log");
  // regex_match must cover the whole file, so any old line left in it fails the test.
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d:first 1 \n\d\d:\d\d:\d\d\.\d\d\d:second 두번째 \n)")))
      << file;

  DbgLibraryLoad();  // and once more: the next load starts over again
  DbgTraceLine("third");
  DbgLibraryUnload();
  EXPECT_TRUE(std::regex_match(read_file("tarnis.log"), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d:third \n)")));
}

TEST_F(Log, MessagesGoToTheDebuggerOutputOnly) {
  DbgLibraryLoad();
  EXPECT_EQ(DbgMessage(1, " 전송뮤텍스 %Xh(%s:%d) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n", 0xBEEFu, "127.0.0.1", 80), 0);
  DbgLibraryUnload();
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"tarnis: 전송뮤텍스 BEEFh(127.0.0.1:80) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n"});
  EXPECT_EQ(read_file("tarnis.log"), "") << "a message never reaches the file";
}

TEST_F(Log, ThresholdPrefixAndCuts) {
  DbgSetup(2, "p:", nullptr);
  DbgMessage(1, "below");
  DbgMessage(2, "at");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"p:at"});
  DbgSetup(1, "", nullptr);  // an empty prefix keeps the one there
  capture.clear();
  DbgMessage(1, "x");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"p:x"});

  DbgLibraryLoad();
  capture.clear();
  const std::string long_text(3000, 'a');
  DbgMessage(1, "%s", long_text.c_str());
  ASSERT_EQ(capture.texts().size(), 1u);
  // The limit of 1024 bytes applies to the text without the prefix, and loading has put "tarnis:"
  // back in place of "p:".
  EXPECT_EQ(capture.texts()[0], "tarnis:" + std::string(1024, 'a'));
  // A cut never splits a character of a UTF-8 text.
  std::string korean;
  for (int i = 0; i < 400; ++i) korean += "한";
  capture.clear();
  DbgMessage(1, "%s", korean.c_str());
  // Each character takes 3 bytes, so 341 whole ones fill 1023 bytes and the next would pass 1024.
  EXPECT_EQ(capture.texts()[0], "tarnis:" + korean.substr(0, 1023));

  DbgTraceLine("%s", long_text.c_str());
  DbgLibraryUnload();
  const std::string file = read_file("tarnis.log");
  // In the file the limit covers the whole line: 13 bytes of time and colon, 1009 of text and 2 of
  // line end.
  EXPECT_EQ(file.size(), 1024u);
  EXPECT_EQ(file.substr(file.size() - 2), " \n") << "a cut line still ends its line";
}

}  // namespace
