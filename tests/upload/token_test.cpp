// The upload request's steps: the credential token and the request text (plaintext layout,
// cipher, escapes), and the two settings read at every upload, on both sides of their rules.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "tests/common/scoped_env.h"
#include "upload/tarnis_internal.h"

namespace {

using Token = std::array<unsigned char, 32>;

Token MakeToken(const std::string& user, const std::string& password) {
  unsigned char area[1024] = {};
  EXPECT_EQ(tarnis::MakeAuthenToken(user.c_str(), password.c_str(), area, sizeof(area)), 32);
  Token token{};
  std::memcpy(token.data(), area, token.size());
  return token;
}

// Decrypts a token with the device's key, independently of the library's own steps.
std::array<std::uint8_t, 32> Decrypt(const Token& token, const char* key_text = "KQMTZ947586172839465718293746518") {
  crypto::Aes128Key key{};
  std::memcpy(key.data(), key_text, 16);
  std::array<std::uint8_t, 32> plain{};
  EXPECT_EQ(crypto::aes128_cbc_decrypt(key, crypto::AesBlock{}, crypto::Bytes(token.data(), token.size()), plain),
            crypto::AesResult::Ok);
  return plain;
}

std::string Encode(const unsigned char* bytes, int length) {
  std::vector<unsigned char> out(static_cast<std::size_t>(length) * 9 + 1);
  int n = -1;
  EXPECT_EQ(tarnis::EncodeAuthen(bytes, length, out.data(), static_cast<int>(out.size()), &n), 0);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string Escape(unsigned char complement) {
  return std::string("\xAA\xAB\xAC\xAD", 4) + static_cast<char>(complement) + std::string("\xDA\xCA\xBA\xAA", 4);
}

// The token as the request text carries it, written from the escape table byte by byte.
std::string EscapedByTable(const Token& token) {
  std::string out;
  for (const unsigned char b : token) {
    switch (b) {
      case 0x00: out += Escape(0xFF); break;
      case 0x2C: out += Escape(0xD3); break;
      case 0x3D: out += Escape(0xC2); break;
      case 0x7C: out += Escape(0x83); break;
      default: out += static_cast<char>(b);
    }
  }
  return out;
}

TEST(TarnisToken, EmptyCredentialsArePaddedCommaAndZeros) {
  const auto plain = Decrypt(MakeToken("", ""));
  EXPECT_EQ(plain[0], 0x2C);
  for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_EQ(plain[i], 0) << i;
}

TEST(TarnisToken, PlaintextIsUserCommaPasswordCutAt32Bytes) {
  const auto plain = Decrypt(MakeToken("admin", "admin"));
  EXPECT_EQ(std::memcmp(plain.data(), "admin,admin\0\0\0\0\0", 16), 0);
  // Agreeing in the first 32 bytes of "user,password" gives the same token.
  const std::string user(20, 'u');
  EXPECT_EQ(MakeToken(user, "0123456789AB-tail-one"), MakeToken(user, "0123456789AB-other"));
  EXPECT_EQ(MakeToken(user, "0123456789AB"), MakeToken(user, "0123456789AC"));  // 33rd byte
  EXPECT_NE(MakeToken(user, "0123456789A"), MakeToken(user, "0123456789B"));    // 32nd byte
  // Same inputs, same token (zero IV), every time.
  EXPECT_EQ(MakeToken("admin", "admin"), MakeToken("admin", "admin"));
  // The device compares bytes: UTF-8 credentials are cut at the 32nd byte, inside a character
  // if that is where it falls (34 bytes here: the last character loses its last two).
  const std::string joined = "관리자,비밀번호비밀번호";
  ASSERT_EQ(joined.size(), 34u);
  const auto korean = Decrypt(MakeToken("관리자", "비밀번호비밀번호"));
  EXPECT_EQ(std::string(korean.begin(), korean.end()), joined.substr(0, 32));
}

TEST(TarnisToken, KnownTokenOfTheDevicesDocumentedExample) {
  const Token expected = {0xe6, 0xa1, 0xa7, 0xc0, 0x9f, 0xac, 0x58, 0xd1, 0xbe, 0xcc, 0x62,
                          0xdf, 0xee, 0x15, 0x3e, 0xe9, 0x35, 0x9e, 0xc1, 0xfa, 0x5b, 0x29,
                          0x70, 0x26, 0x4b, 0x79, 0xc5, 0x90, 0x27, 0x46, 0x83, 0x89};
  EXPECT_EQ(MakeToken("admin", "admin"), expected);
  EXPECT_EQ(tarnis::MakeRequestText("admin", "admin"),
            "action=upload&param=kwcfile&authen=" + std::string(expected.begin(), expected.end()));
}

TEST(TarnisToken, SmallDestinationIsRefused) {
  unsigned char area[63];
  std::memset(area, 0x5A, sizeof(area));
  EXPECT_EQ(tarnis::MakeAuthenToken("a", "b", area, sizeof(area)), -1);
  for (unsigned char b : area) ASSERT_EQ(b, 0x5A);  // nothing written
}

TEST(TarnisToken, EscapeEncoding) {
  const unsigned char a_eq_b[] = {0x61, 0x3D, 0x62};
  EXPECT_EQ(Encode(a_eq_b, 3), "a" + Escape(0xC2) + "b");
  const unsigned char four[] = {0x00, 0x2C, 0x3D, 0x7C, 0xAA, '&', '%'};
  EXPECT_EQ(Encode(four, 7), Escape(0xFF) + Escape(0xD3) + Escape(0xC2) + Escape(0x83) + "\xAA&%");
  unsigned char small[8];
  int n = 0;
  EXPECT_EQ(tarnis::EncodeAuthen(four, 1, small, sizeof(small), &n), -1);
}

// Real tokens that hold each of the four values: found by trying user ids in order under the
// default key; the request text has the escape at the token byte's place, and no zero byte.
TEST(TarnisToken, EachEscapeAppearsInARealToken) {
  for (const unsigned char value : {0x00, 0x2C, 0x3D, 0x7C}) {
    bool found = false;
    for (int i = 0; i < 100000 && !found; ++i) {
      const std::string user = "user" + std::to_string(i);
      const Token token = MakeToken(user, "pw");
      int at = -1;
      for (int k = 0; k < 32; ++k)
        if (token[k] == value) at = (at < 0 ? k : at);
      if (at < 0) continue;
      found = true;
      const std::string text = tarnis::MakeRequestText(user.c_str(), "pw");
      EXPECT_EQ(text, "action=upload&param=kwcfile&authen=" + EscapedByTable(token));
      EXPECT_EQ(text.find('\0'), std::string::npos);
      EXPECT_NE(text.find(Escape(static_cast<unsigned char>(~value))), std::string::npos);
      EXPECT_EQ(Decrypt(token)[0], 'u');
    }
    EXPECT_TRUE(found) << int(value);
  }
}

TEST(TarnisToken, RequestTextNeverHoldsAZeroByte) {
  int escaped = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string user = "id" + std::to_string(i);
    const std::string text = tarnis::MakeRequestText(user.c_str(), "password");
    ASSERT_EQ(text.find('\0'), std::string::npos) << user;
    ASSERT_GE(text.size(), 35u + 32u);
    if (text.size() > 35u + 32u) ++escaped;
  }
  EXPECT_GT(escaped, 0);  // some tokens needed escapes
}

// TARNIS_AUTHEN_KEY: its first 16 bytes are the key once it has at least 16; anything shorter
// (empty, or one byte short) leaves the devices' default key.
TEST(TarnisSettings, AuthenKeyTakesItsFirst16BytesOrLeavesTheDefault) {
  const Token by_default = MakeToken("admin", "admin");
  Token other;
  {
    ScopedEnv key("TARNIS_AUTHEN_KEY", "0123456789abcdefIGNOREDREST00000");
    other = MakeToken("admin", "admin");
    key.set("0123456789abcdef");
    EXPECT_EQ(MakeToken("admin", "admin"), other) << "only the first 16 bytes count";
    for (const char* unusable : {"", "short", "0123456789abcde"}) {
      key.set(std::string(unusable));
      EXPECT_EQ(MakeToken("admin", "admin"), by_default) << '"' << unusable << '"';
    }
  }
  EXPECT_NE(other, by_default);
  EXPECT_EQ(std::memcmp(Decrypt(other, "0123456789abcdef").data(), "admin,admin", 11), 0);
}

// TARNIS_SEND_STALL_MS: a plain decimal number of milliseconds from 1 to 86,400,000 is the
// bound, 0 is no bound, and anything else (unset, empty, signed, padded, not a number, past the
// most) is the default of 600,000.
TEST(TarnisSettings, SendStallBoundOnBothSidesOfItsRule) {
  using std::chrono::milliseconds;
  const milliseconds fallback(600000);
  const struct {
    std::optional<std::string> value;
    std::optional<milliseconds> bound;
  } cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"0", std::nullopt},
      {"1", milliseconds(1)},
      {"300", milliseconds(300)},
      {"86400000", milliseconds(86400000)},
      {"86400001", fallback},
      {"9223372036854775807", fallback},
      {"99999999999999999999", fallback},
      {"-1", fallback},
      {"-0", fallback},
      {"+300", fallback},
      {" 300", fallback},
      {"300 ", fallback},
      {"300ms", fallback},
      {"3.5", fallback},
      {"abc", fallback},
  };
  ScopedEnv setting("TARNIS_SEND_STALL_MS");
  for (const auto& c : cases) {
#ifdef _WIN32
    if (c.value && c.value->empty()) continue;  // the C runtime's copy cannot hold an empty value
#endif
    setting.set(c.value);
    EXPECT_EQ(tarnis::SendStallSetting(), c.bound) << '"' << c.value.value_or("<unset>") << '"';
  }
}

}  // namespace
