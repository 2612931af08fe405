// The settings of a call as read from the environment: each one's valid values, and invalid ones
// (zero, text, values past the maximum, other words), which give the default.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cantle/query.h"
#include "tests/common/scoped_env.h"

namespace {

using cantle::AuthChoice;
using cantle::Settings;

struct TimeCase {
  std::optional<std::string> text;  // nullopt: the variable is not set
  long value;                       // the bound that results
};

// Each time setting alone, the other left unset; the defaults are 3000 (connection) and 5000
// (whole query), the largest value 600000 (ten minutes).
TEST(CantleSettings, TimeOutsOutsideTheirRangeGiveTheDefault) {
  const struct {
    const char* name;
    long Settings::*field;
    long fallback;
  } settings[] = {{"CANTLE_CONNECT_TIMEOUT_MS", &Settings::connect_timeout_ms, 3000},
                  {"CANTLE_TIMEOUT_MS", &Settings::timeout_ms, 5000}};
  for (const auto& setting : settings) {
    const TimeCase cases[] = {
        {std::nullopt, setting.fallback},
        {"", setting.fallback},
        {"1", 1},
        {"300", 300},
        {"600000", 600000},
        {"0", setting.fallback},
        {"-5", setting.fallback},
        {"600001", setting.fallback},
        {"99999999999999999999999", setting.fallback},
        {"abc", setting.fallback},
        {"300ms", setting.fallback},
        {" 300", setting.fallback},
        {"+300", setting.fallback},
        {"3e2", setting.fallback},
        {"0x12c", setting.fallback},
    };
    ScopedEnv other_connect("CANTLE_CONNECT_TIMEOUT_MS", std::nullopt);
    ScopedEnv other_whole("CANTLE_TIMEOUT_MS", std::nullopt);
    for (const TimeCase& c : cases) {
      ScopedEnv env(setting.name, c.text);
      const Settings s = cantle::read_settings();
      EXPECT_EQ(s.*setting.field, c.value) << setting.name << "=" << c.text.value_or("(unset)");
    }
  }
}

TEST(CantleSettings, LoginSchemeSetting) {
  const struct {
    std::optional<std::string> text;
    AuthChoice choice;
  } cases[] = {
      {std::nullopt, AuthChoice::Any}, {"any", AuthChoice::Any},
      {"digest", AuthChoice::Digest},  {"basic", AuthChoice::Basic},
      {"Digest", AuthChoice::Digest},  {"BASIC", AuthChoice::Basic},
      {"", AuthChoice::Any},           {"none", AuthChoice::Any},
      {"digest ", AuthChoice::Any},    {"basic,digest", AuthChoice::Any},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CANTLE_AUTH", c.text);
    EXPECT_EQ(cantle::read_settings().auth, c.choice) << c.text.value_or("(unset)");
  }
}

// Only "0" turns the certificate check off; any other value keeps it, the safe default.
TEST(CantleSettings, CertificateCheckSetting) {
  const struct {
    std::optional<std::string> text;
    bool verify;
  } cases[] = {{std::nullopt, true}, {"0", false}, {"1", true},  {"", true},
               {"false", true},      {"no", true}, {"00", true}, {" 0", true}};
  for (const auto& c : cases) {
    ScopedEnv env("CANTLE_TLS_VERIFY", c.text);
    EXPECT_EQ(cantle::read_settings().verify_tls, c.verify) << c.text.value_or("(unset)");
  }
}

}  // namespace
