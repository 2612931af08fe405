// The shared text helpers: which characters are blanks, trimming at either end, lower case, and
// the leading number of a text held at the bound its caller chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/text.h"

namespace {

TEST(Blanks, OnlyTheSixWhiteSpaceCharactersOfTheCLocale) {
  for (int c = 0; c < 256; ++c) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(text::is_blank(static_cast<char>(c)), blank) << c;
  }
}

TEST(Trim, TheGivenCharactersGoFromTheChosenEnds) {
  const struct {
    std::string_view in, chars, front, back, both;
  } cases[] = {
      {" \tab c\t ", text::kSpaceTab, "ab c\t ", " \tab c", "ab c"},
      {"abc", text::kSpaceTab, "abc", "abc", "abc"},
      {" \t \t", text::kSpaceTab, "", "", ""},
      {"", text::kSpaceTab, "", "", ""},
      {"\r\n x \n", text::kSpaceTab, "\r\n x \n", "\r\n x \n", "\r\n x \n"},  // only spaces and tabs
      {"\r x\t\r", " \t\r", "x\t\r", "\r x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_front(c.in, c.chars), c.front) << '"' << c.in << '"';
    EXPECT_EQ(text::trim_back(c.in, c.chars), c.back) << '"' << c.in << '"';
    EXPECT_EQ(text::trim(c.in, c.chars), c.both) << '"' << c.in << '"';
  }
  EXPECT_EQ(text::trim(" a b "), "a b");  // spaces and tabs unless told otherwise
}

TEST(Lower, OnlyAsciiLettersChange) {
  EXPECT_EQ(text::lower("Content-LENGTH: 12 az@[`{"), "content-length: 12 az@[`{");
  EXPECT_EQ(text::lower(std::string_view("\xC4\xD6\0X", 4)), std::string("\xC4\xD6\0x", 4));
  EXPECT_EQ(text::lower(""), "");
}

// One row, one text; a column for each bound. The int32_t column is what the update start flow
// (the update port, the firmware version number) and the setup channel (the shown ports, the
// port to connect to, both bounded by int) got from their own atoi-like readers before they
// shared this one: both held the value within int.
TEST(LeadingNumber, AtoiRulesHeldAtTheCallersBound) {
  const struct {
    std::string_view in;
    int16_t at16;
    int32_t at32;
    int64_t at64;
  } cases[] = {
      // digits, blanks and signs
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"007", 7, 7, 7},
      {" \t\n\v\f\r17", 17, 17, 17},
      {"+5", 5, 5, 5},
      {"-5", -5, -5, -5},
      {"-0", 0, 0, 0},
      {"12ab34", 12, 12, 12},
      {"80 81", 80, 80, 80},
      {"600b7", 600, 600, 600},
      // no digits
      {"", 0, 0, 0},
      {"   ", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"+", 0, 0, 0},
      {"-", 0, 0, 0},
      {"+-5", 0, 0, 0},
      {"- 5", 0, 0, 0},
      {"\x01"
       "5",
       0, 0, 0},  // a control character that is no blank
      {"\xA0"
       "5",
       0, 0, 0},  // nor is a byte above ASCII
      // the bound of int16_t
      {"32767", 32767, 32767, 32767},
      {"32768", 32767, 32768, 32768},
      {"-32768", -32768, -32768, -32768},
      {"-32769", -32768, -32769, -32769},
      // the bound of int32_t
      {"2147483647", 32767, 2147483647, 2147483647},
      {"2147483648", 32767, 2147483647, 2147483648},
      {"-2147483648", -32768, INT32_MIN, -2147483648LL},
      {"-2147483649", -32768, INT32_MIN, -2147483649LL},
      {"99999999999", 32767, 2147483647, 99999999999},
      {"-99999999999", -32768, INT32_MIN, -99999999999},
      {"0000000000002147483647", 32767, 2147483647, 2147483647},  // leading zeros do not count
      // the bound of int64_t
      {"9223372036854775807", 32767, 2147483647, INT64_MAX},
      {"9223372036854775808", 32767, 2147483647, INT64_MAX},
      {"-9223372036854775808", -32768, INT32_MIN, INT64_MIN},
      {"-9223372036854775809", -32768, INT32_MIN, INT64_MIN},
      {"184467440737095516160", 32767, 2147483647, INT64_MAX},  // past the unsigned range too
      {"-184467440737095516160", -32768, INT32_MIN, INT64_MIN},
      {"99999999999999999999999999999999999999x", 32767, 2147483647, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::leading_number<int16_t>(c.in), c.at16) << '"' << c.in << '"';
    EXPECT_EQ(text::leading_number<int32_t>(c.in), c.at32) << '"' << c.in << '"';
    EXPECT_EQ(text::leading_number<int>(c.in), c.at32) << '"' << c.in << '"';
    EXPECT_EQ(text::leading_number<int64_t>(c.in), c.at64) << '"' << c.in << '"';
  }
}

}  // namespace
