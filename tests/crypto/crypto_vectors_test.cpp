// Published test vectors: RFC 1321 (MD5), FIPS 180-1 (SHA-1), FIPS 180-2 (SHA-256), RFC 2202 (HMAC-SHA1),
// NIST SP 800-38A F.2.1/F.2.2 (AES-128-CBC).
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> repeat(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }

struct HashCase {
  std::string input;
  std::string hex;
};

TEST(Md5, Rfc1321TestSuite) {
  const HashCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::to_hex(crypto::md5(crypto::bytes(c.input))), c.hex) << '"' << c.input << '"';
  }
}

TEST(Md5, IncrementalMatchesOneShotAcrossPieces) {
  const std::string text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  crypto::Md5Hasher hasher;
  for (std::size_t i = 0; i < text.size(); i += 7) hasher.update(crypto::bytes(std::string_view(text).substr(i, 7)));
  EXPECT_EQ(crypto::to_hex(hasher.finish()), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Sha1, Fips180Messages) {
  EXPECT_EQ(crypto::to_hex(crypto::sha1(crypto::bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(crypto::to_hex(crypto::sha1(crypto::bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(crypto::to_hex(crypto::sha1(crypto::bytes(million))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha256, Fips180_2Messages) {
  const HashCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::to_hex(crypto::sha256(crypto::bytes(c.input))), c.hex) << c.input.size() << " bytes";
    EXPECT_EQ(crypto::sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
  }
}

TEST(HmacSha1, Rfc2202Cases) {
  std::vector<std::uint8_t> key4;
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string hex;
  };
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const Case cases[] = {
      {repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {text("Jefe"), text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {repeat(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  int n = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::to_hex(crypto::hmac_sha1(c.key, c.data)), c.hex) << "RFC 2202 case " << n;
    ++n;
  }
}

TEST(HmacSha1, EmptyKeyIsAccepted) {
  // HMAC with an empty key is well defined: the key block is all zeros.
  EXPECT_EQ(crypto::to_hex(crypto::hmac_sha1({}, {})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

class AesCbc : public ::testing::Test {
 protected:
  crypto::Aes128Key key{};
  crypto::AesBlock iv{};
  std::vector<std::uint8_t> plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  std::vector<std::uint8_t> cipher = from_hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

  void SetUp() override {
    auto k = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    std::copy(k.begin(), k.end(), key.begin());
    for (std::uint8_t i = 0; i < 16; ++i) iv[i] = i;
  }
};

TEST_F(AesCbc, Sp800_38A_F21_Encrypt) {
  std::vector<std::uint8_t> out(plain.size());
  ASSERT_EQ(crypto::aes128_cbc_encrypt(key, iv, plain, out), crypto::AesResult::Ok);
  EXPECT_EQ(out, cipher);
}

TEST_F(AesCbc, Sp800_38A_F22_Decrypt) {
  std::vector<std::uint8_t> out(cipher.size());
  ASSERT_EQ(crypto::aes128_cbc_decrypt(key, iv, cipher, out), crypto::AesResult::Ok);
  EXPECT_EQ(out, plain);
}

TEST_F(AesCbc, InPlaceEncryptionGivesTheSameBlocks) {
  std::vector<std::uint8_t> buf = plain;
  ASSERT_EQ(crypto::aes128_cbc_encrypt(key, iv, buf, buf), crypto::AesResult::Ok);
  EXPECT_EQ(buf, cipher);
}

TEST_F(AesCbc, RefusesPartialBlocksAndShortOutput) {
  std::vector<std::uint8_t> out(64, 0xEE);
  EXPECT_EQ(crypto::aes128_cbc_encrypt(key, iv, std::span(plain).first(17), out), crypto::AesResult::NotWholeBlocks);
  EXPECT_EQ(crypto::aes128_cbc_decrypt(key, iv, std::span(cipher).first(15), out), crypto::AesResult::NotWholeBlocks);
  EXPECT_EQ(crypto::aes128_cbc_encrypt(key, iv, plain, std::span(out).first(48)), crypto::AesResult::OutputTooSmall);
  EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xEE)) << "a refused call must not write";
  EXPECT_STRNE(crypto::describe(crypto::AesResult::NotWholeBlocks), "ok");
}

TEST_F(AesCbc, EmptyInputIsWholeBlocks) {
  std::vector<std::uint8_t> out;
  EXPECT_EQ(crypto::aes128_cbc_encrypt(key, iv, {}, out), crypto::AesResult::Ok);
}

}  // namespace
