#include "upload/dbg_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/upload/engine/engine_test_support.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts of the file's lines, each checked to begin with a "hh:mm:ss.mmm:" stamp and to end
// with " \n"; "<bad line>" for a line that does not.
std::vector<std::string> stamped_lines(const std::string& file) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t end = file.find('\n', at);
    const std::string line = file.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? file.size() : end + 1;
    bool ok = end != std::string::npos && line.size() >= 14 && line.back() == ' ';
    const char* shape = "dd:dd:dd.ddd:";
    for (std::size_t i = 0; ok && i < 13; ++i)
      ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    texts.push_back(ok ? line.substr(13, line.size() - 14) : "<bad line>");
  }
  return texts;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class Log : public ::testing::Test {
 protected:
  // The log file is written into the current directory, so each case works in a temporary
  // folder of its own (the cases of this program may run at the same time, also from
  // different builds) and leaves nothing behind where the program was started.
  void SetUp() override {
    home_ = std::filesystem::current_path();
    folder_ =
        std::filesystem::temp_directory_path() / ("engine-log-" + std::to_string(std::random_device{}()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    DbgLibraryUnload();
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path home_, folder_;
  enginetest::DebugCapture capture;
};

TEST_F(Log, TraceLineFormatsInFileAndDebuggerOutput) {
  DbgLibraryLoad();
  EXPECT_EQ(DbgTraceLine("CClient::m_Close sock %Xh - Closing...", 0x1A4u), 0);
  DbgLibraryUnload();
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"tarnis:CClient::m_Close sock 1A4h - Closing...\r\n"});
  const std::string file = read_file("tarnis.log");
  EXPECT_EQ(stamped_lines(file), std::vector<std::string>{"CClient::m_Close sock 1A4h - Closing..."}) << file;
}

TEST_F(Log, FirstLineAfterALoadReplacesTheOldContent) {
  write_file("tarnis.log", "old line one\nold line two\n");
  DbgLibraryLoad();
  DbgLibraryUnload();
  EXPECT_EQ(read_file("tarnis.log"), "old line one\nold line two\n")
      << "a load and unload without lines changes nothing";

  DbgLibraryLoad();
  DbgTraceLine("first %d", 1);
  DbgTraceLine("second %s", "두번째");
  DbgLibraryUnload();
  const std::string file = read_file("tarnis.log");
  EXPECT_EQ(stamped_lines(file), (std::vector<std::string>{"first 1", "second 두번째"})) << file;

  DbgLibraryLoad();  // and once more: the next load starts over again
  DbgTraceLine("third");
  DbgLibraryUnload();
  EXPECT_EQ(stamped_lines(read_file("tarnis.log")), std::vector<std::string>{"third"});
}

TEST_F(Log, MessagesGoToTheDebuggerOutputOnly) {
  DbgLibraryLoad();
  EXPECT_EQ(DbgMessage(1, " 전송뮤텍스 %Xh(%s:%d) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n", 0xBEEFu, "127.0.0.1", 80), 0);
  DbgLibraryUnload();
  EXPECT_EQ(capture.texts(),
            std::vector<std::string>{"tarnis: 전송뮤텍스 BEEFh(127.0.0.1:80) m_hMutexTxAtOnce WAIT_TIMEOUT \r\n"});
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
  EXPECT_EQ(capture.texts()[0], "tarnis:" + std::string(1024, 'a'));
  // A cut never splits a character of a UTF-8 text.
  std::string korean;
  for (int i = 0; i < 400; ++i) korean += "한";
  capture.clear();
  DbgMessage(1, "%s", korean.c_str());
  EXPECT_EQ(capture.texts()[0], "tarnis:" + korean.substr(0, 1023));

  // A file line is cut so that it still ends within 1024 characters, also between characters.
  DbgTraceLine("%s", long_text.c_str());
  DbgTraceLine("%s", korean.c_str());
  DbgLibraryUnload();
  const std::string file = read_file("tarnis.log");
  EXPECT_EQ(file.find('\n'), 1023u) << "the first line fills 1024 characters";
  EXPECT_EQ(stamped_lines(file), (std::vector<std::string>{std::string(1009, 'a'), korean.substr(0, 1008)}));
}

}  // namespace
