// CGI1_GetKeyword over answer texts, and the buffer rules that every call shares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <cantle.h>

namespace {

struct KeywordCase {
  const char* name;
  const char* text;
  const char* key;
  int32_t result;
  const char* value;  // expected buffer contents
};

class Keyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keyword, ReadsWholeKeysOnly) {
  const KeywordCase& c = GetParam();
  char buf[1024];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CGI1_GetKeyword(c.text, c.key, buf, sizeof buf), c.result);
  EXPECT_STREQ(buf, c.value);
}

const KeywordCase kCases[] = {
    {"present", "Server.Update.enable=yes\nServer.Update.port=4520\n", "Server.Update.port", CANTLE_OK, "4520"},
    {"first_line", "Server.Update.enable=yes\nServer.Update.port=4520\n", "Server.Update.enable", CANTLE_OK, "yes"},
    {"absent", "Server.Update.enable=yes\n", "Server.Update.port", CANTLE_E_NOT_FOUND, ""},
    {"empty_text", "", "a", CANTLE_E_NOT_FOUND, ""},
    {"key_is_prefix_of_longer_key", "Server.Update.portx=1\nServer.Update.port=2\n", "Server.Update.port", CANTLE_OK,
     "2"},
    {"only_longer_key", "Server.Update.port2=1\n", "Server.Update.port", CANTLE_E_NOT_FOUND, ""},
    {"longer_key_absent_shorter_present", "a.b=1\n", "a.b.c", CANTLE_E_NOT_FOUND, ""},
    {"key_inside_other_key", "x.type=9\ntype=2\n", "type", CANTLE_OK, "2"},
    {"key_in_a_value", "name=type=7\n", "type", CANTLE_E_NOT_FOUND, ""},
    {"empty_value", "a=\nb=1\n", "a", CANTLE_OK, ""},
    {"crlf", "a=1\r\nb=two words\r\n", "b", CANTLE_OK, "two words"},
    {"crlf_empty_value", "a=\r\nb=1\r\n", "a", CANTLE_OK, ""},
    {"last_line_without_end", "a=1\nb=2", "b", CANTLE_OK, "2"},
    {"value_with_equals", "q=a=b\n", "q", CANTLE_OK, "a=b"},
    {"first_of_two", "k=1\nk=2\n", "k", CANTLE_OK, "1"},
    {"case_sensitive", "Network.eth0.MAC=1\n", "Network.eth0.mac", CANTLE_E_NOT_FOUND, ""},
    {"line_without_equals", "garbage\nk=v\n", "k", CANTLE_OK, "v"},
    {"leading_space_is_part_of_key", " k=v\n", "k", CANTLE_E_NOT_FOUND, ""},
    {"blank_lines", "\n\r\n\nk=v\n\n", "k", CANTLE_OK, "v"},
};

INSTANTIATE_TEST_SUITE_P(Answers, Keyword, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeywordBuffer, ValueThatFillsTheBufferExactlyFits) {
  char buf[5];
  EXPECT_EQ(CGI1_GetKeyword("k=abcd\n", "k", buf, 5), CANTLE_OK);
  EXPECT_STREQ(buf, "abcd");
}

TEST(KeywordBuffer, ValueOneByteTooLongFailsAndWritesNothingBeyond) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CGI1_GetKeyword("k=abcde\n", "k", buf, 5), CANTLE_E_TOO_SMALL);
  EXPECT_EQ(buf[0], '\0');
  for (int i = 5; i < 8; ++i) EXPECT_EQ(buf[i], 'x') << i;
}

TEST(KeywordBuffer, BadArgumentsFail) {
  char buf[16];
  EXPECT_EQ(CGI1_GetKeyword(nullptr, "k", buf, sizeof buf), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetKeyword("k=1\n", nullptr, buf, sizeof buf), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetKeyword("k=1\n", "", buf, sizeof buf), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetKeyword("k=1\n", "k", nullptr, sizeof buf), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetKeyword("k=1\n", "k", buf, 0), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetKeyword("k=1\n", "k", buf, -5), CANTLE_E_ARGUMENT);
}

}  // namespace
