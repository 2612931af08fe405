/*
 * Writes small files, maps them through MappedFile and compares the bytes, then tries an empty
 * file, a missing one and a folder. The calls go in the order open, map, close, and one object is
 * used again after close.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Files in the test program's own scratch folder (its working directory).
void write_file(const std::string& path, const std::string& content) {
  // Binary mode keeps Windows from changing line-end bytes, which the generated content contains.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

TEST(MappedFile, MapsTheWholeFileReadOnly) {
  std::string content(300000, '\0');
  // The cast keeps the low byte; as 7 is odd, all 256 values occur before the pattern repeats.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_file("mapped.bin", content);
  platform::MappedFile file;
  ASSERT_TRUE(file.open("mapped.bin"));
  EXPECT_EQ(file.size(), content.size());
  ASSERT_TRUE(file.map());
  ASSERT_NE(file.data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), content.size()), content);
  ASSERT_TRUE(file.map()) << "a second map keeps the first";
  file.close();
  EXPECT_EQ(file.data(), nullptr);
  EXPECT_TRUE(std::filesystem::remove("mapped.bin")) << "closed: the file can go";
}

TEST(MappedFile, EmptyMissingAndNonRegularFiles) {
  write_file("empty.bin", "");
  platform::MappedFile file;
  ASSERT_TRUE(file.open("empty.bin"));
  EXPECT_EQ(file.size(), 0u);
  EXPECT_TRUE(file.map());
  // Mapping an empty file succeeds without an address, so a null data() alone does not mean
  // failure.
  EXPECT_EQ(file.data(), nullptr);
  file.close();
  EXPECT_FALSE(file.open("no-such-file.bin"));
  EXPECT_FALSE(file.map());
  std::filesystem::create_directories("a-folder");
  EXPECT_FALSE(file.open("a-folder"));
  std::filesystem::remove("empty.bin");
}
