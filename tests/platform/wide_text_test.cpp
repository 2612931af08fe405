// The one conversion of texts at the Win32 boundary (Windows builds only).
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideText, Utf8AndUtf16BothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"Lorimet", L"Lorimet"},
      {"설정 않됨", L"\uC124\uC815 \uC54A\uB428"},
      {"주소 또는 포트 번호를 입력하십시오.",
       L"\uC8FC\uC18C \uB610\uB294 \uD3EC\uD2B8 \uBC88\uD638\uB97C \uC785\uB825\uD558\uC2ED\uC2DC\uC624."},
      {"Paramètre ©", L"Param\u00E8tre \u00A9"},
      {"\xF0\x9F\x93\xB7 cam", L"\xD83D\xDCF7 cam"},       // beyond the first plane: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // a NUL is a character like another
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(platform::widen(c.utf8), c.utf16);
    EXPECT_EQ(platform::narrow(c.utf16), c.utf8);
  }
}

// `text` is `before`, one or more replacement characters (U+FFFD) and `after`.
bool ReplacedBetween(const std::wstring& text, const std::wstring& before, const std::wstring& after) {
  if (text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
      text.compare(text.size() - after.size(), after.size(), after) != 0)
    return false;
  const std::size_t rest = text.find_first_not_of(L'\uFFFD', before.size());
  return (rest == std::wstring::npos ? text.size() : rest) == text.size() - after.size();
}

// What is not UTF-8 (a device's bytes in another code page, a sequence cut short) becomes the
// replacement character, never another letter, and nothing around it is lost.
TEST(WideText, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
  EXPECT_TRUE(ReplacedBetween(platform::widen("451 \xC6\xC4 ok"), L"451 ", L" ok"));
  EXPECT_TRUE(ReplacedBetween(platform::widen("cut \xEC\x9D"), L"cut ", L""));
  EXPECT_TRUE(ReplacedBetween(platform::widen("\x80x"), L"", L"x"));
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(platform::narrow(std::wstring(L"a\xD800z")), "a\xEF\xBF\xBDz");
}

}  // namespace
