// The secret scan itself: each encoding of a secret is found wherever it stands in a text, and
// a text without it gives nothing (a scan that never finds anything would pass every test).
#include <gtest/gtest.h>

#include "tests/secrets/secret_scan.h"

namespace {

TEST(SecretScan, FindsEveryFormAtEveryAlignmentAndNothingElse) {
  const std::string secret = "Pw:Otter#9!";
  const auto forms = secrets::forms_of("pw", secret);
  const std::vector<std::pair<const char*, std::string>> encodings{
      {"clear", secret},
      {"hex", secrets::hex(secret, false)},
      {"HEX", secrets::hex(secret, true)},
      {"percent", "Pw%3AOtter%239%21"},
  };
  for (const auto& [how, text] : encodings) {
    const auto found = secrets::findings("log", "line: " + text + " end", forms);
    EXPECT_NE(std::find(found.begin(), found.end(), "log: pw (" + std::string(how) + ")"), found.end()) << how;
  }
  // Base64 of a longer text in which the secret starts at each offset within a group of three.
  for (const std::string before : {"", "a", "ab", "abc"}) {
    for (const std::string after : {"", "z", "yz"}) {
      const std::string encoded = secrets::base64(before + secret + after);
      const auto found = secrets::findings("log", "Authorization: Basic " + encoded, forms);
      EXPECT_NE(std::find(found.begin(), found.end(), "log: pw (base64)"), found.end()) << before << "|" << after;
    }
  }
  EXPECT_EQ(secrets::base64("Ma"), "TWE=");
  EXPECT_EQ(secrets::base64("Man"), "TWFu");
  EXPECT_TRUE(
      secrets::findings("log", "action=firm&status=ok&data=1&comment=update success Pw:Otter#8!", forms).empty());
}

}  // namespace
