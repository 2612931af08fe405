/*
 * Writes, reopens and cuts one file in the working directory, reading it back through a separate
 * stream to see what has reached the disk file.
 */
#include "platform/trace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// Opened again, the file keeps its content and is written from its start; truncate_here cuts
// what is left behind the position.
TEST(TraceFile, KeepsContentWritesFromTheStartAndCutsHere) {
  // A file left by an earlier run would keep its content on open and spoil the first comparison.
  std::filesystem::remove("trace.log");
  {
    platform::TraceFile file;
    ASSERT_TRUE(file.open("trace.log"));
    EXPECT_TRUE(file.is_open());
    ASSERT_TRUE(file.write("first line\r\n"));
    ASSERT_TRUE(file.write("second line\r\n"));
  }
  EXPECT_EQ(read_file("trace.log"), "first line\r\nsecond line\r\n");
  platform::TraceFile file;
  ASSERT_TRUE(file.open("trace.log"));
  ASSERT_TRUE(file.write("new\r\n"));
  // The 5 bytes of "new\r\n" replace "first"; the other 7 of that 12-byte line stay. The file is
  // still open here, so a write must be visible without a close.
  EXPECT_EQ(read_file("trace.log"), "new\r\n line\r\nsecond line\r\n");
  ASSERT_TRUE(file.truncate_here());
  EXPECT_EQ(read_file("trace.log"), "new\r\n");
  file.close();
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.write("x"));
  EXPECT_FALSE(file.open("no-such-folder/trace.log"));
  std::filesystem::remove("trace.log");
}
