// A small writer of package files for the tests, independent of fwpkg's writer: it lays out
// the bytes by hand so that tests can build damaged and malformed packages too.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace package_test {

using namespace std::string_literals;

inline const std::string kSignature = "IP_DEVICE_FILE|IP_PKG\0"s;

struct Record {
  std::string header;
  std::string data;
};

// HMAC-SHA1 over `body`, keyed with the MD5 digest of `body` written four times.
inline std::string Tag(std::string_view body) {
  const crypto::Md5Digest digest = crypto::md5(crypto::bytes(body));
  std::array<std::uint8_t, 64> key{};
  for (std::size_t i = 0; i < 4; ++i) std::copy(digest.begin(), digest.end(), key.begin() + i * 16);
  const crypto::Sha1Digest tag = crypto::hmac_sha1(key, crypto::bytes(body));
  return std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
}

// The bytes before the tag: signature, package header, records.
inline std::string Body(const std::string& header, const std::vector<Record>& records) {
  std::string body = kSignature + header + '\0';
  for (const Record& record : records) body += record.header + '\0' + record.data;
  return body;
}

inline std::string Sealed(const std::string& body) { return body + Tag(body); }

inline std::string MakePackage(const std::string& header, const std::vector<Record>& records) {
  return Sealed(Body(header, records));
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder per test case (cases of one program may run at the same time), removed at
// the end.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised cases carry '/' in their names
    }
    dir_ = std::filesystem::current_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code code;
    std::filesystem::remove_all(dir_, code);
  }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;
};

}  // namespace package_test
