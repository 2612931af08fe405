// The upload request: the credential token (AES-128-CBC under AuthenKey, zero IV, then escaped)
// in the request text, a zero byte, and the firmware file's bytes, sent as one framed packet.
// The file is mapped, not copied: text and file go out as two pieces of one gather send.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "crypto/crypto.h"
#include "platform/mapped_file.h"
#include "upload/dbg_log.h"
#include "upload/tarnis_internal.h"

namespace tarnis {

static_assert(CSocketCommon::kMaxPayload == TARNIS_MAX_REQUEST_PAYLOAD, "the header's limit is the framing's");

namespace {

constexpr char kDefaultAuthenKey[] = "KQMTZ947586172839465718293746518";
constexpr char kRequestPrefix[] = "action=upload&param=kwcfile&authen=";
constexpr int kWorkArea = 1024;

bool NeedsEscape(unsigned char byte) { return byte == 0x00 || byte == 0x2C || byte == 0x3D || byte == 0x7C; }

}  // namespace

void SecureZero(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

std::string AuthenKey() {
  const char* value = std::getenv("TARNIS_AUTHEN_KEY");
  if (value != nullptr && std::strlen(value) >= 16) return value;
  return kDefaultAuthenKey;
}

std::optional<std::chrono::milliseconds> SendStallSetting() {
  const char* value = std::getenv("TARNIS_SEND_STALL_MS");
  const std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();
  unsigned long long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Digits only (no sign), nothing around them; a value past the most is refused too (a deadline
  // that far ahead would run past the clock's range).
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      ms > static_cast<unsigned long long>(kMaxSendStallMs))
    return CSocketCommon::kDefaultSendStallBound;
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

int MakeAuthenToken(const char* userId, const char* password, unsigned char* destination, int size) {
  char area[kWorkArea] = {};
  std::snprintf(area, sizeof(area), "%s,%s", userId != nullptr ? userId : "", password != nullptr ? password : "");

  std::string key_text = AuthenKey();
  crypto::Aes128Key key{};
  std::memcpy(key.data(), key_text.data(), key.size());
  SecureZero(key_text.data(), key_text.size());

  std::array<std::uint8_t, kTokenLength> token{};
  const crypto::AesResult result = crypto::aes128_cbc_encrypt(
      key, crypto::AesBlock{}, crypto::Bytes(reinterpret_cast<const std::uint8_t*>(area), kTokenLength), token);
  SecureZero(area, sizeof(area));
  SecureZero(key.data(), key.size());
  if (result != crypto::AesResult::Ok || destination == nullptr || size < 64) return -1;
  std::memcpy(destination, token.data(), token.size());
  return kTokenLength;
}

int EncodeAuthen(const unsigned char* bytes, int length, unsigned char* destination, int destinationSize,
                 int* outLength) {
  int needed = 0;
  for (int i = 0; i < length; ++i) needed += NeedsEscape(bytes[i]) ? kEscapeLength : 1;
  if (needed > destinationSize) return -1;
  int n = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char byte = bytes[i];
    if (NeedsEscape(byte)) {
      const unsigned char escape[kEscapeLength] = {0xAA, 0xAB, 0xAC, 0xAD, static_cast<unsigned char>(~byte),
                                                   0xDA, 0xCA, 0xBA, 0xAA};
      std::memcpy(destination + n, escape, kEscapeLength);
      n += kEscapeLength;
    } else {
      destination[n++] = byte;
    }
  }
  if (outLength != nullptr) *outLength = n;
  return 0;
}

std::string MakeRequestText(const char* userId, const char* password) {
  unsigned char token[kWorkArea] = {};
  unsigned char encoded[kWorkArea] = {};
  int encoded_length = 0;
  std::string text = kRequestPrefix;
  if (MakeAuthenToken(userId, password, token, sizeof(token)) == kTokenLength &&
      EncodeAuthen(token, kTokenLength, encoded, sizeof(encoded), &encoded_length) == 0)
    text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encoded_length));
  return text;
}

int SendUploadRequest(CClient* client, const char* path, const char* userId, const char* password) {
  platform::MappedFile file;
  if (path == nullptr || !file.open(path)) return -4;

  const std::string text = MakeRequestText(userId, password);
  // Asked before the file is mapped: a file far past the limit may not even map into a 32-bit
  // process, and the caller is told that it is too large.
  const unsigned long long payload = text.size() + 1 + file.size();
  if (!CSocketCommon::FitsOnePacket(payload)) {
    DbgMessage(1, "_Upload payload too large (%llu) \r\n", payload);
    return -7;
  }
  if (!file.map()) return -5;

  // The text and its terminator (std::string keeps one), then the file's bytes.
  const Piece pieces[2] = {{static_cast<int>(text.size() + 1), text.c_str()},
                           {static_cast<int>(file.size()), file.data()}};
  int sent = -1;
  client->SetSendStallBound(SendStallSetting());
  const SendResult result = client->m_TCPTransmitPacket(pieces, file.size() > 0 ? 2 : 1, &sent);
  return UploadSendCode(result, sent);
}

}  // namespace tarnis
