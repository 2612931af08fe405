// The CGI calls over https against a test web server with a certificate made for the test.
#include <gtest/gtest.h>

#include "tests/common/scoped_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <cantle.h>
#include "tests/cantle/test_web_server.h"

namespace {

using cantle_test::TestWebServer;

std::string at(const TestWebServer& s, const std::string& scheme, const std::string& path = "") {
  return scheme + "127.0.0.1:" + std::to_string(s.port()) + path;
}

class CantleHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the test: the cases of this program may run at the same time.
    const auto dir = std::filesystem::current_path();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cert_ = (dir / (test + "-cert.pem")).string();
    key_ = (dir / (test + "-key.pem")).string();
    ASSERT_TRUE(cantle_test::make_certificate(cert_, key_));
  }
  void TearDown() override {
    std::filesystem::remove(cert_);
    std::filesystem::remove(key_);
  }
  std::string cert_, key_;
};

TEST_F(CantleHttps, TrustedCertificateIsAccepted) {
  TestWebServer web(cert_, key_);
  ASSERT_TRUE(web.start());
  ScopedEnv ca("CANTLE_CA_FILE", cert_);
  EXPECT_EQ(CGI1_CheckDeviceType(at(web, "https://").c_str(), "admin", "admin"), 2);
  EXPECT_EQ(CGI1_CheckDeviceType(at(web, "HTTPS://", "/").c_str(), "admin", "admin"), 2);
  EXPECT_EQ(web.targets().back(), "/cgi-bin/param.cgi?action=type");
}

TEST_F(CantleHttps, UntrustedCertificateIsRefusedUnlessVerifyingIsOff) {
  TestWebServer web(cert_, key_);
  ASSERT_TRUE(web.start());
  ScopedEnv ca("CANTLE_CA_FILE", "");
  EXPECT_EQ(CGI1_CheckDeviceType(at(web, "https://").c_str(), "admin", "admin"), CANTLE_E_TLS);
  EXPECT_TRUE(web.targets().empty());
  ScopedEnv verify("CANTLE_TLS_VERIFY", "0");
  EXPECT_EQ(CGI1_CheckDeviceType(at(web, "https://").c_str(), "admin", "admin"), 2);
}

// A CA file that cannot be read as certificates never lets the check go: the handshake fails
// (-43) and nothing reaches the server.
TEST_F(CantleHttps, UnusableCaFileRefusesTheServer) {
  TestWebServer web(cert_, key_);
  ASSERT_TRUE(web.start());
  const auto dir = std::filesystem::current_path();
  const std::string text = (dir / "UnusableCaFile-text.pem").string();
  {
    std::ofstream out(text);
    out << "not a certificate\n";
  }
  for (const std::string& file : {(dir / "UnusableCaFile-missing.pem").string(), text, dir.string()}) {
    ScopedEnv ca("CANTLE_CA_FILE", file);
    EXPECT_EQ(CGI1_CheckDeviceType(at(web, "https://").c_str(), "admin", "admin"), CANTLE_E_TLS) << file;
  }
  std::filesystem::remove(text);
  EXPECT_TRUE(web.targets().empty());
}

TEST_F(CantleHttps, PlainHttpToAnHttpsPortFails) {
  TestWebServer web(cert_, key_);
  ASSERT_TRUE(web.start());
  const int32_t r = CGI1_CheckDeviceType(at(web, "http://").c_str(), "admin", "admin");
  EXPECT_LE(r, 0);
  EXPECT_NE(r, CANTLE_E_UNREACHABLE);
}

}  // namespace
