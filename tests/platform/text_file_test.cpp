#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::string_literals;

// Files in the test program's own scratch folder (its working directory).
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TEST(TextFile, ReadsTheWholeFileAsItIs) {
  const std::string content = "DigestUser=운영자\r\nDigestPassword=a\0b;c\n"s + std::string(5000, 'x');
  write_file("text.ini", content);
  EXPECT_EQ(platform::read_text_file("text.ini", 1 << 20), content);
  write_file("empty.ini", "");
  EXPECT_EQ(platform::read_text_file("empty.ini", 1 << 20), std::string()) << "an empty file is a text";
}

TEST(TextFile, NothingForAFileThatIsNotThereOrTooLarge) {
  std::filesystem::remove("missing.ini");
  EXPECT_EQ(platform::read_text_file("missing.ini", 1 << 20), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists("missing.ini")) << "reading creates nothing";
  std::filesystem::create_directories("folder.ini");
  EXPECT_EQ(platform::read_text_file("folder.ini", 1 << 20), std::nullopt);
  write_file("limit.ini", std::string(100, 'a'));
  EXPECT_EQ(platform::read_text_file("limit.ini", 100), std::string(100, 'a')) << "the limit itself is allowed";
  EXPECT_EQ(platform::read_text_file("limit.ini", 99), std::nullopt);
}

// Windows editors also save text as UTF-16 with a byte order mark; there it is read as UTF-8.
TEST(TextFile, Utf16WithItsByteOrderMark) {
  // "Pw=키;w" in UTF-16LE after FF FE, and an odd last byte, which is no character.
  const std::string utf16 = "\xFF\xFEP\0w\0=\0\xA4\xD0;\0w\0!"s;
  write_file("utf16.ini", utf16);
#ifdef _WIN32
  EXPECT_EQ(platform::read_text_file("utf16.ini", 1 << 20), "Pw=키;w");
#else
  EXPECT_EQ(platform::read_text_file("utf16.ini", 1 << 20), utf16) << "elsewhere the bytes as they are";
#endif
}

}  // namespace
