// MD5, SHA-1, SHA-256, HMAC-SHA1, AES-128-CBC and random bytes over Windows CNG (bcrypt), the Windows
// build's form of crypto.h. The algorithm providers are opened once and kept for the life of the
// process: opening one is costly, and CNG lets every thread use a provider handle at once. Hash
// and key objects are per use, their memory left to CNG (allowed since Windows 7).
#include "crypto/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace crypto {
namespace {

// CNG takes ULONG lengths; feed large inputs in slices well below that.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

bool succeeded(NTSTATUS status) { return status >= 0; }

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// CNG's parameters are not const even where it only reads them.
PUCHAR input(Bytes data) { return const_cast<PUCHAR>(data.data()); }

// A provider opened on first use. A failed open is not cached, so a later call tries again.
BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!succeeded(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags)) || handle == nullptr)
    fail("CNG algorithm provider unavailable");
  return handle;
}

BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_MD5_ALGORITHM, 0);
  return handle;
}

BCRYPT_ALG_HANDLE sha1_provider() {
  static const BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_SHA1_ALGORITHM, 0);
  return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_SHA256_ALGORITHM, 0);
  return handle;
}

BCRYPT_ALG_HANDLE hmac_sha1_provider() {
  static const BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return handle;
}

// AES with CBC chaining set on the provider, so that every key made from it chains by CBC.
BCRYPT_ALG_HANDLE open_aes_cbc() {
  BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_AES_ALGORITHM, 0);
  static const wchar_t kMode[] = BCRYPT_CHAIN_MODE_CBC;
  if (!succeeded(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kMode)), sizeof(kMode), 0))) {
    ::BCryptCloseAlgorithmProvider(handle, 0);
    fail("CNG refused the CBC chaining mode");
  }
  return handle;
}

BCRYPT_ALG_HANDLE aes_cbc_provider() {
  static const BCRYPT_ALG_HANDLE handle = open_aes_cbc();
  return handle;
}

// One running hash (an HMAC when the provider was opened for it and a key is given).
class Hash {
 public:
  explicit Hash(BCRYPT_ALG_HANDLE provider, Bytes key = {}) {
    // A zero-length HMAC key is legal (the key block is all zeros); pass a real address for it.
    static UCHAR empty = 0;
    PUCHAR secret = key.empty() ? &empty : input(key);
    if (!succeeded(::BCryptCreateHash(provider, &handle_, nullptr, 0, secret, static_cast<ULONG>(key.size()), 0)))
      fail("CNG hash object failed");
  }
  ~Hash() { ::BCryptDestroyHash(handle_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void update(Bytes data) {
    while (!data.empty()) {
      const std::size_t slice = std::min(kMaxSlice, data.size());
      if (!succeeded(::BCryptHashData(handle_, input(data.first(slice)), static_cast<ULONG>(slice), 0)))
        fail("CNG hash update failed");
      data = data.subspan(slice);
    }
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    if (!succeeded(::BCryptFinishHash(handle_, out.data(), static_cast<ULONG>(N), 0))) fail("CNG hash final failed");
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(BCRYPT_ALG_HANDLE provider, Bytes data) {
  Hash hash(provider);
  hash.update(data);
  return hash.finish<N>();
}

struct KeyDeleter {
  void operator()(void* key) const { ::BCryptDestroyKey(key); }
};

// No padding flag is passed, so CNG, like the OpenSSL form, takes whole blocks only and adds
// none; the checks before it give the same refusals without writing to the output.
AesResult aes_run(bool encrypt, const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  if (in.size() % kAesBlockSize != 0) return AesResult::NotWholeBlocks;
  if (out.size() < in.size()) return AesResult::OutputTooSmall;
  if (in.empty()) return AesResult::Ok;
  BCRYPT_ALG_HANDLE provider = nullptr;
  try {
    provider = aes_cbc_provider();
  } catch (const std::runtime_error&) {
    return AesResult::Failed;
  }
  BCRYPT_KEY_HANDLE raw_key = nullptr;
  if (!succeeded(::BCryptGenerateSymmetricKey(provider, &raw_key, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                              static_cast<ULONG>(key.size()), 0)))
    return AesResult::Failed;
  const std::unique_ptr<void, KeyDeleter> key_handle(raw_key);
  // CNG leaves the last cipher block in the vector it is given, so slices chain on from it.
  AesBlock chain = iv;
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t slice = std::min(kMaxSlice, in.size() - done);
    PUCHAR from = input(in.subspan(done, slice));
    PUCHAR to = out.data() + done;  // may be the input itself: CNG works in place
    const auto length = static_cast<ULONG>(slice);
    ULONG written = 0;
    const NTSTATUS status = encrypt ? ::BCryptEncrypt(raw_key, from, length, nullptr, chain.data(),
                                                      static_cast<ULONG>(chain.size()), to, length, &written, 0)
                                    : ::BCryptDecrypt(raw_key, from, length, nullptr, chain.data(),
                                                      static_cast<ULONG>(chain.size()), to, length, &written, 0);
    if (!succeeded(status) || written != length) return AesResult::Failed;
    done += slice;
  }
  return AesResult::Ok;
}

}  // namespace

Md5Digest md5(Bytes data) { return one_shot<16>(md5_provider(), data); }

Sha1Digest sha1(Bytes data) { return one_shot<20>(sha1_provider(), data); }

Sha256Digest sha256(Bytes data) { return one_shot<32>(sha256_provider(), data); }

// The system's preferred generator needs no provider of its own.
void random_bytes(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(out.size() - done, kMaxSlice);
    if (!succeeded(
            ::BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      fail("CNG gave no random bytes");
    done += n;
  }
}

struct Md5Hasher::State {
  Hash hash;
};

Md5Hasher::Md5Hasher() : state_(new State{Hash(md5_provider())}) {}
Md5Hasher::~Md5Hasher() = default;
void Md5Hasher::update(Bytes data) { state_->hash.update(data); }
Md5Digest Md5Hasher::finish() { return state_->hash.finish<16>(); }

struct HmacSha1Hasher::State {
  Hash hash;
};

HmacSha1Hasher::HmacSha1Hasher(Bytes key) : state_(new State{Hash(hmac_sha1_provider(), key)}) {}
HmacSha1Hasher::~HmacSha1Hasher() = default;
void HmacSha1Hasher::update(Bytes data) { state_->hash.update(data); }
Sha1Digest HmacSha1Hasher::finish() { return state_->hash.finish<20>(); }

AesResult aes128_cbc_encrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  return aes_run(true, key, iv, in, out);
}

AesResult aes128_cbc_decrypt(const Aes128Key& key, const AesBlock& iv, Bytes in, std::span<std::uint8_t> out) {
  return aes_run(false, key, iv, in, out);
}

}  // namespace crypto
