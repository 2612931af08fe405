// Hashes (MD5, SHA-1, SHA-256), HMAC, AES-128-CBC and random bytes: over OpenSSL 3's EVP interface
// on Linux (openssl/), over CNG on Windows (cng/); the parts common to both are in crypto_common.cpp.
// Inputs are taken as spans and never copied; digests come back as fixed-size arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Aes128Key = std::array<std::uint8_t, 16>;
using AesBlock = std::array<std::uint8_t, 16>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kAesBlockSize = 16;

// The bytes of a text, without its terminator.
inline Bytes bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Lower-case hexadecimal text of a byte sequence.
std::string to_hex(Bytes data);

Md5Digest md5(Bytes data);
// The MD5 of a text as 32 lower-case hexadecimal characters, the form digest logins exchange.
std::string md5_hex(std::string_view text);
Sha1Digest sha1(Bytes data);
Sha256Digest sha256(Bytes data);
// The SHA-256 of a text as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view text);
Sha1Digest hmac_sha1(Bytes key, Bytes data);

// Fills `out` from the system's cryptographic random source (throws std::runtime_error when it
// fails, which a working system never does).
void random_bytes(std::span<std::uint8_t> out);

// Incremental forms, for data that arrives in pieces (large files).
class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;
  void update(Bytes data);
  Md5Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class HmacSha1Hasher {
 public:
  explicit HmacSha1Hasher(Bytes key);
  ~HmacSha1Hasher();
  HmacSha1Hasher(const HmacSha1Hasher&) = delete;
  HmacSha1Hasher& operator=(const HmacSha1Hasher&) = delete;
  void update(Bytes data);
  Sha1Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// AES-128 in CBC mode without padding: the input must be whole 16-byte blocks and the output
// at least as long as the input. Encrypting in place (out == in) is allowed.
enum class AesResult {
  Ok = 0,
  NotWholeBlocks,  // input length is not a multiple of 16
  OutputTooSmall,  // output shorter than the input
  Failed,          // the cipher itself failed
};

AesResult aes128_cbc_encrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out);
AesResult aes128_cbc_decrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out);

// A short English explanation of a result, for error messages.
const char* describe(AesResult result);

}  // namespace crypto
