// MD5, SHA-1, SHA-256, HMAC-SHA1, AES-128-CBC and random bytes over OpenSSL 3's EVP interface (the Linux build).
#include "crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace crypto {
namespace {

// OpenSSL takes int lengths for the cipher; feed large inputs in slices below INT_MAX.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

MdCtx start_digest(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fail("digest init failed");
  return ctx;
}

void digest_update(EVP_MD_CTX* ctx, Bytes data) {
  if (!data.empty() && EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) fail("digest update failed");
}

template <std::size_t N>
std::array<std::uint8_t, N> digest_finish(EVP_MD_CTX* ctx) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != N) fail("digest final failed");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, Bytes data) {
  MdCtx ctx = start_digest(md);
  digest_update(ctx.get(), data);
  return digest_finish<N>(ctx.get());
}

EVP_MAC* hmac_algorithm() {
  // Fetched once; OpenSSL keeps it for the life of the process.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) fail("HMAC is not available");
  return mac;
}

AesResult aes_run(bool encrypt, const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  if (in.size() % kAesBlockSize != 0) return AesResult::NotWholeBlocks;
  if (out.size() < in.size()) return AesResult::OutputTooSmall;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return AesResult::Failed;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return AesResult::Failed;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t slice = std::min(kMaxSlice, in.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data() + done, &written, in.data() + done, static_cast<int>(slice)) != 1 ||
        static_cast<std::size_t>(written) != slice)
      return AesResult::Failed;
    done += slice;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + done, &tail) != 1 || tail != 0) return AesResult::Failed;
  return AesResult::Ok;
}

}  // namespace

Md5Digest md5(Bytes data) { return one_shot<16>(EVP_md5(), data); }

Sha1Digest sha1(Bytes data) { return one_shot<20>(EVP_sha1(), data); }

Sha256Digest sha256(Bytes data) { return one_shot<32>(EVP_sha256(), data); }

void random_bytes(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(out.size() - done, kMaxSlice);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
    done += n;
  }
}

struct Md5Hasher::State {
  MdCtx ctx;
};

Md5Hasher::Md5Hasher() : state_(new State{start_digest(EVP_md5())}) {}
Md5Hasher::~Md5Hasher() = default;
void Md5Hasher::update(Bytes data) { digest_update(state_->ctx.get(), data); }
Md5Digest Md5Hasher::finish() { return digest_finish<16>(state_->ctx.get()); }

struct HmacSha1Hasher::State {
  MacCtx ctx;
};

HmacSha1Hasher::HmacSha1Hasher(Bytes key) : state_(new State{MacCtx(EVP_MAC_CTX_new(hmac_algorithm()))}) {
  if (!state_->ctx) fail("HMAC context failed");
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
  if (EVP_MAC_init(state_->ctx.get(), key_data, key.size(), params) != 1) fail("HMAC init failed");
}
HmacSha1Hasher::~HmacSha1Hasher() = default;

void HmacSha1Hasher::update(Bytes data) {
  if (!data.empty() && EVP_MAC_update(state_->ctx.get(), data.data(), data.size()) != 1) fail("HMAC update failed");
}

Sha1Digest HmacSha1Hasher::finish() {
  Sha1Digest out{};
  std::size_t len = 0;
  if (EVP_MAC_final(state_->ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size())
    fail("HMAC final failed");
  return out;
}

AesResult aes128_cbc_encrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  return aes_run(true, key, iv, in, out);
}

AesResult aes128_cbc_decrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  return aes_run(false, key, iv, in, out);
}

}  // namespace crypto
