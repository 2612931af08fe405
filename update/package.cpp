// Firmware package reader: IPU1_OpenPackage, IPU1_ClosePackage, IPU1_GetComponentData and
// IPU1_SaveComponentToFile.
//
// Opening reads the file once, straight into the package's own memory, feeding the MD5 digest
// as each slice arrives (the slice is still in the cache; for large files a helper thread reads
// ahead while the caller hashes); the HMAC-SHA1 pass then runs over the same memory. Lookups walk the records in place
// on every call and never read outside the bytes before the tag.
#include "update/package.h"

#include <brevant.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "crypto/crypto.h"
#include "platform/large_buffer.h"

namespace brevant {

std::optional<std::string_view> FindField(std::string_view header, std::string_view key) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t bar = header.find('|', pos);
    if (bar == std::string_view::npos) bar = header.size();
    const std::string_view field = header.substr(pos, bar - pos);
    if (!field.empty() && field.starts_with(key)) {
      const std::string_view value = field.substr(key.size());
      if (value.size() > kMaxFieldValue) return std::nullopt;
      return value;
    }
    pos = bar + 1;
  }
  return std::nullopt;
}

std::int32_t FieldNumber(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view text = *value;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;  // spaces only: a tab or line break ends the number
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate in 64 bits and stop growing once past the 32-bit range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(number, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Slice size for reading: large enough for few system calls, small enough that the slice is
// still in the cache when the MD5 pass reads it.
constexpr std::size_t kReadSlice = std::size_t{1} << 20;
// From this size on, a helper thread reads the file while the caller hashes what has arrived,
// so that filling fresh memory and the MD5 pass overlap.
constexpr std::size_t kOverlapFrom = std::size_t{8} << 20;
// A read that makes no progress for this long is given up.
constexpr auto kReadStall = std::chrono::seconds(30);

// What IPU1_OpenPackage hands out: the host's record first, so that the record's address is the
// object's address, then the memory that holds the file.
struct OwnedPackage {
  Package package;
  platform::LargeBuffer memory;
};
static_assert(std::is_standard_layout_v<OwnedPackage>, "the Package record must sit at the object's address");

enum class ReadResult { Ok, Unreadable, NoSignature };

// Feeds [from, to) of the file copy to the MD5 digest, clipped to the bytes before the tag.
void HashUpTo(crypto::Md5Hasher& md5, const unsigned char* data, std::size_t from, std::size_t to, std::size_t hashed) {
  to = std::min(to, hashed);
  if (from < to) md5.update({data + from, to - from});
}

bool HasSignature(const unsigned char* data) {
  return std::memcmp(data, kPackageSignature.data(), kSignatureSize) == 0;
}

// Reads the whole file into `data` on the calling thread, hashing each slice as it arrives.
ReadResult ReadInline(std::ifstream& file, unsigned char* data, std::size_t size, std::size_t hashed,
                      crypto::Md5Hasher& md5) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t slice = std::min(kReadSlice, size - done);
    file.read(reinterpret_cast<char*>(data + done), static_cast<std::streamsize>(slice));
    if (static_cast<std::size_t>(file.gcount()) != slice) return ReadResult::Unreadable;  // file shrank
    if (done == 0 && !HasSignature(data)) return ReadResult::NoSignature;                 // the first slice holds it
    HashUpTo(md5, data, done, done + slice, hashed);
    done += slice;
  }
  return ReadResult::Ok;
}

// Reads the whole file into `data` on a helper thread while this thread hashes every slice
// that has arrived. The helper is joined before returning, whatever the result.
ReadResult ReadOverlapped(std::ifstream& file, unsigned char* data, std::size_t size, std::size_t hashed,
                          crypto::Md5Hasher& md5) {
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ready = 0;  // bytes in memory
    bool finished = false;  // the reader has stopped
    bool stop = false;      // the hashing side has given up
  } progress;

  std::thread reader([&file, &progress, data, size] {
    std::size_t done = 0;
    while (done < size) {
      {
        const std::lock_guard lock(progress.mutex);
        if (progress.stop) break;
      }
      const std::size_t slice = std::min(kReadSlice, size - done);
      file.read(reinterpret_cast<char*>(data + done), static_cast<std::streamsize>(slice));
      const auto got = static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0));
      done += got;
      {
        const std::lock_guard lock(progress.mutex);
        progress.ready = done;
      }
      progress.changed.notify_one();
      if (got != slice) break;
    }
    {
      const std::lock_guard lock(progress.mutex);
      progress.finished = true;
    }
    progress.changed.notify_one();
  });

  // Whatever way this thread leaves (a result or an exception from the hash), the reader is
  // told to stop and joined before the memory it writes into can go away.
  struct StopAndJoin {
    Progress& progress;
    std::thread& reader;
    ~StopAndJoin() {
      {
        const std::lock_guard lock(progress.mutex);
        progress.stop = true;
      }
      reader.join();
    }
  } stop_and_join{progress, reader};

  std::size_t done = 0;
  while (done < size) {
    std::size_t ready = 0;
    {
      std::unique_lock lock(progress.mutex);
      if (!progress.changed.wait_for(lock, kReadStall, [&] { return progress.ready > done || progress.finished; })) {
        return ReadResult::Unreadable;  // stalled
      }
      ready = progress.ready;
      if (ready == done) return ReadResult::Unreadable;  // the reader stopped short: the file shrank
    }
    if (done < kSignatureSize && ready >= kSignatureSize && !HasSignature(data)) return ReadResult::NoSignature;
    HashUpTo(md5, data, done, ready, hashed);
    done = ready;
  }
  return ReadResult::Ok;
}

std::int32_t OpenPackage(const char* path, Package** out) {
  std::ifstream file;
  // Unbuffered: every read goes straight into the package memory.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(path, std::ios::binary);
  if (!file) return IPU1_PKG_NOT_A_PACKAGE;
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  if (!file || end < 0) return IPU1_PKG_NOT_A_PACKAGE;
  if (end < static_cast<std::streamoff>(kMinPackageSize)) return IPU1_PKG_NOT_A_PACKAGE;
  // The package records its size in 32 bits; a larger file cannot be one.
  if (end > std::numeric_limits<std::int32_t>::max()) return IPU1_PKG_NOT_A_PACKAGE;
  const auto size = static_cast<std::size_t>(end);
  const std::size_t hashed = size - kTagSize;

  std::unique_ptr<OwnedPackage> owned(new (std::nothrow) OwnedPackage{});
  if (!owned) return IPU1_PKG_NOT_A_PACKAGE;
  // One byte more than the file: a NUL after the copy keeps every text in it terminated.
  if (!owned->memory.allocate(size + 1)) return IPU1_PKG_NOT_A_PACKAGE;
  unsigned char* const data = owned->memory.data();
  data[size] = 0;

  crypto::Md5Hasher md5;
  const ReadResult read =
      size >= kOverlapFrom ? ReadOverlapped(file, data, size, hashed, md5) : ReadInline(file, data, size, hashed, md5);
  if (read != ReadResult::Ok) return IPU1_PKG_NOT_A_PACKAGE;
  file.close();

  // The package header runs from the signature to its NUL byte, which must come before the
  // tag. Without one the header ends at the tag and no record fits in the package.
  const unsigned char* const header = data + kSignatureSize;
  const unsigned char* const tag = data + hashed;
  const auto* nul = static_cast<const unsigned char*>(std::memchr(header, 0, static_cast<std::size_t>(tag - header)));
  const unsigned char* const header_end = nul != nullptr ? nul : tag;
  const std::string_view header_text(reinterpret_cast<const char*>(header),
                                     static_cast<std::size_t>(header_end - header));
  const std::int32_t count = FieldNumber(FindField(header_text, "component_count="));

  const crypto::Md5Digest digest = md5.finish();
  std::array<std::uint8_t, 4 * digest.size()> key{};
  for (std::size_t i = 0; i < 4; ++i) std::copy(digest.begin(), digest.end(), key.begin() + i * digest.size());
  crypto::HmacSha1Hasher hmac(key);
  hmac.update({data, hashed});
  const crypto::Sha1Digest expected = hmac.finish();
  if (std::memcmp(expected.data(), tag, kTagSize) != 0) return IPU1_PKG_DAMAGED;
  // A negative count cannot describe a package: it is refused like a damaged file, with no
  // package handed out, so a host that closes only what a count or 0 gave it leaks nothing.
  if (count < 0) return IPU1_PKG_DAMAGED;

  Package& package = owned->package;
  package.size = static_cast<std::int32_t>(size);
  package.data = data;
  package.component_count = count;
  package.header = reinterpret_cast<const char*>(header);
  package.first_component = nul != nullptr ? nul + 1 : tag;
  *out = &owned.release()->package;
  return count;
}

// Finds the record at `index`, walking from the first one. Every record up to it must have a
// header that ends before the tag and a size that is not negative and fits before the tag.
std::int32_t LocateComponent(const Package& package, std::int32_t index, const unsigned char** body_out) {
  if (index >= package.component_count) return IPU1_PKG_NO_SUCH_INDEX;
  if (index < 0) return IPU1_PKG_NEGATIVE_INDEX;
  if (package.data == nullptr || package.size < static_cast<std::int32_t>(kMinPackageSize)) return IPU1_PKG_BAD_RECORD;
  const unsigned char* const limit = package.data + package.size - kTagSize;
  const unsigned char* record = package.first_component;
  if (record == nullptr || record < package.data || record > limit) return IPU1_PKG_BAD_RECORD;
  for (std::int32_t i = 0;; ++i) {
    const auto* nul =
        static_cast<const unsigned char*>(std::memchr(record, 0, static_cast<std::size_t>(limit - record)));
    if (nul == nullptr) return IPU1_PKG_BAD_RECORD;
    const std::string_view header(reinterpret_cast<const char*>(record), static_cast<std::size_t>(nul - record));
    const std::int32_t size = FieldNumber(FindField(header, "component_size="));
    const unsigned char* const body = nul + 1;
    if (size < 0 || size > limit - body) return IPU1_PKG_BAD_RECORD;
    if (i == index) {
      *body_out = body;
      return size;
    }
    record = body + size;
  }
}

std::int32_t GetComponentData(const Package& package, std::int32_t index, void* buffer, std::int32_t buffer_size) {
  const unsigned char* body = nullptr;
  const std::int32_t size = LocateComponent(package, index, &body);
  if (size < 0 || buffer == nullptr) return size;
  if (size > buffer_size) return IPU1_PKG_BUFFER_TOO_SMALL;
  if (size > 0) std::memcpy(buffer, body, static_cast<std::size_t>(size));
  return size;
}

// Removes what a failed save left at `path`, but only a regular file: never a device or a
// pipe that the caller named as the output.
void RemovePartialFile(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
    std::filesystem::remove(path, error);
  }
}

std::int32_t SaveComponentToFile(const Package& package, std::int32_t index, const char* path) {
  const unsigned char* body = nullptr;
  const std::int32_t size = LocateComponent(package, index, &body);
  if (size <= 0) return size;
  if (path == nullptr || *path == '\0') return IPU1_PKG_WRITE_FAILED;
  // Written straight from the package memory: no second copy of the component.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return IPU1_PKG_WRITE_FAILED;
  file.write(reinterpret_cast<const char*>(body), size);
  file.close();
  if (file.fail()) {
    RemovePartialFile(path);
    return IPU1_PKG_WRITE_FAILED;
  }
  return size;
}

}  // namespace
}  // namespace brevant

extern "C" {

BREVANT_API int32_t BREVANT_CALL IPU1_OpenPackage(const char* path, Package** package) {
  if (package == nullptr) return IPU1_PKG_NOT_A_PACKAGE;
  *package = nullptr;
  if (path == nullptr) return IPU1_PKG_NOT_A_PACKAGE;
  try {
    return brevant::OpenPackage(path, package);
  } catch (...) {
    // Out of memory or a failing hash: the file cannot be read as a package.
    return IPU1_PKG_NOT_A_PACKAGE;
  }
}

BREVANT_API int32_t BREVANT_CALL IPU1_ClosePackage(Package* package) {
  if (package != nullptr) {
    package->data = nullptr;
    package->size = 0;
    // The record is the first member of the object that IPU1_OpenPackage created.
    delete reinterpret_cast<brevant::OwnedPackage*>(package);
  }
  return 1;
}

BREVANT_API int32_t BREVANT_CALL IPU1_GetComponentData(Package* package, int32_t index, void* buffer,
                                                       int32_t buffer_size) {
  if (package == nullptr) return IPU1_PKG_NO_SUCH_INDEX;
  return brevant::GetComponentData(*package, index, buffer, buffer_size);
}

BREVANT_API int32_t BREVANT_CALL IPU1_SaveComponentToFile(Package* package, int32_t index, const char* path) {
  if (package == nullptr) return IPU1_PKG_NO_SUCH_INDEX;
  try {
    return brevant::SaveComponentToFile(*package, index, path);
  } catch (...) {
    return IPU1_PKG_WRITE_FAILED;
  }
}

}  // extern "C"
