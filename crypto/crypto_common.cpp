// The parts of the crypto interface that are the same over every back end: hexadecimal text,
// the one-shot HMAC over the incremental one, and the result texts.
#include "crypto/crypto.h"

namespace crypto {

std::string to_hex(Bytes data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::string md5_hex(std::string_view text) { return to_hex(md5(bytes(text))); }

std::string sha256_hex(std::string_view text) { return to_hex(sha256(bytes(text))); }

Sha1Digest hmac_sha1(Bytes key, Bytes data) {
  HmacSha1Hasher hasher(key);
  hasher.update(data);
  return hasher.finish();
}

const char* describe(AesResult result) {
  switch (result) {
    case AesResult::Ok: return "ok";
    case AesResult::NotWholeBlocks: return "input length is not a multiple of the 16-byte AES block";
    case AesResult::OutputTooSmall: return "output buffer is shorter than the input";
    case AesResult::Failed: return "AES cipher failed";
  }
  return "unknown AES result";
}

}  // namespace crypto
