#include "mestral/upgrade_client.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "platform/socket_layer.h"
#include "platform/stream_socket.h"
#include "platform/winsock_error.h"

namespace mestral {
namespace {

using namespace std::chrono_literals;
using platform::StreamSocket;

constexpr int kNotReachable = -1;
constexpr int kFileNotFound = -11;
constexpr int kFileRead = -13;
constexpr int kConnectionCut = -14;
constexpr int kNoAnswer = -15;
constexpr int kTimeout = -18;

constexpr std::size_t kRecordSize = 12;
constexpr std::size_t kChunkSize = 256 * 1024;

long env_number(const char* name, long fallback, long low, long high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value >= low && value <= high) ? value : fallback;
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t get_i32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(at[i]);
  return static_cast<std::int32_t>(v);
}

struct Record {
  enum class Kind { Accept, Progress, Done, Unknown } kind;
  std::int32_t a;
  std::int32_t b;
};

// What waiting for the next record came to.
struct NextRecord {
  enum class Outcome { Got, Nothing, Closed, Failed } outcome;
  Record record{};
};

// Gathers the device's 12-byte records from the stream, however the bytes arrive.
class RecordReader {
 public:
  explicit RecordReader(StreamSocket& socket) : socket_(socket) {}

  NextRecord next(std::chrono::milliseconds bound) {
    while (have_ < kRecordSize) {
      std::size_t got = 0;
      const int rc = socket_.receive(std::span<char>(buffer_ + have_, kRecordSize - have_), bound, &got);
      if (rc == platform::wsa::kETIMEDOUT) return {NextRecord::Outcome::Nothing};
      if (rc != 0) return {NextRecord::Outcome::Failed};
      if (got == 0) return {NextRecord::Outcome::Closed};
      have_ += got;
    }
    have_ = 0;
    Record r{Record::Kind::Unknown, get_i32(buffer_ + 4), get_i32(buffer_ + 8)};
    if (std::memcmp(buffer_, "ACPT", 4) == 0) r.kind = Record::Kind::Accept;
    else if (std::memcmp(buffer_, "PROG", 4) == 0) r.kind = Record::Kind::Progress;
    else if (std::memcmp(buffer_, "DONE", 4) == 0) r.kind = Record::Kind::Done;
    return {NextRecord::Outcome::Got, r};
  }

 private:
  StreamSocket& socket_;
  char buffer_[kRecordSize] = {};
  std::size_t have_ = 0;
};

// Starts and stops the socket layer around one upgrade.
class SocketLayerUse {
 public:
  SocketLayerUse() { ok_ = platform::SocketLayer::start(platform::SocketLayer::kHighestVersion, nullptr) == 0; }
  ~SocketLayerUse() {
    if (ok_) platform::SocketLayer::stop();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class Upgrade {
 public:
  Upgrade(const UpgradeRequest& request, const UpgradeSettings& settings, const ProgressSink& progress)
      : request_(request), settings_(settings), progress_(progress), reader_(socket_) {}

  int run() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(request_.file, ec)) return kFileNotFound;
    const std::uint64_t size = std::filesystem::file_size(request_.file, ec);
    if (ec) return kFileRead;
    std::ifstream file(request_.file, std::ios::binary);
    if (!file) return kFileRead;

    SocketLayerUse layer;
    const auto address = platform::parse_ipv4(request_.address);
    if (!layer.ok() || !address || socket_.create() != 0) return kNotReachable;
    if (socket_.connect({*address, settings_.port}, settings_.connect_timeout) != 0) return kNotReachable;

    if (socket_.send_all(header(size), settings_.io_timeout) != 0) return kConnectionCut;
    if (auto early = await_accept()) return *early;
    if (auto ended = send_file(file, size)) return *ended;
    return await_result();
  }

 private:
  std::span<const std::uint8_t> header(std::uint64_t size) {
    std::memcpy(header_, "FWUPGRD", 8);  // with its NUL byte
    put_u32(header_ + 8, static_cast<std::uint32_t>(request_.mode));
    std::memcpy(header_ + 12, request_.digest.data(), 16);
    put_u64(header_ + 28, size);
    return header_;
  }

  // Nothing when the device accepted; otherwise the upgrade's result.
  std::optional<int> await_accept() {
    for (;;) {
      const NextRecord n = reader_.next(settings_.io_timeout);
      if (n.outcome == NextRecord::Outcome::Nothing || n.outcome == NextRecord::Outcome::Closed) return kNoAnswer;
      if (n.outcome == NextRecord::Outcome::Failed) return kConnectionCut;
      if (n.record.kind == Record::Kind::Accept) return std::nullopt;
      if (n.record.kind == Record::Kind::Done) return n.record.a;
      if (n.record.kind == Record::Kind::Progress) progress_(n.record.a, n.record.b);
    }
  }

  // Sends the file in pieces and passes on the progress that arrives meanwhile. Nothing when the
  // whole file went out; otherwise the upgrade's result.
  std::optional<int> send_file(std::ifstream& file, std::uint64_t size) {
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkSize)));
    std::uint64_t sent = 0;
    while (sent < size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, chunk.size()));
      if (!file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n))) return kFileRead;
      const int rc = socket_.send_all(std::span<const std::uint8_t>(chunk.data(), n), settings_.io_timeout);
      if (rc == platform::wsa::kETIMEDOUT) return kTimeout;
      if (rc != 0) return result_after_cut();
      sent += n;
      if (auto ended = drain_records()) return ended;
    }
    return std::nullopt;
  }

  // Takes the records already waiting, without blocking.
  std::optional<int> drain_records() {
    for (;;) {
      const NextRecord n = reader_.next(0ms);
      if (n.outcome == NextRecord::Outcome::Nothing) return std::nullopt;
      if (n.outcome != NextRecord::Outcome::Got) return kConnectionCut;
      if (n.record.kind == Record::Kind::Done) return n.record.a;
      if (n.record.kind == Record::Kind::Progress) progress_(n.record.a, n.record.b);
    }
  }

  // A send failed: the device may have ended the upgrade with a result before it closed.
  int result_after_cut() {
    const NextRecord n = reader_.next(0ms);
    if (n.outcome == NextRecord::Outcome::Got && n.record.kind == Record::Kind::Done) return n.record.a;
    return kConnectionCut;
  }

  int await_result() {
    for (;;) {
      const NextRecord n = reader_.next(settings_.io_timeout);
      if (n.outcome == NextRecord::Outcome::Nothing) return kNoAnswer;
      if (n.outcome != NextRecord::Outcome::Got) return kConnectionCut;
      if (n.record.kind == Record::Kind::Done) return n.record.a;
      if (n.record.kind == Record::Kind::Progress) progress_(n.record.a, n.record.b);
    }
  }

  const UpgradeRequest& request_;
  const UpgradeSettings& settings_;
  const ProgressSink& progress_;
  StreamSocket socket_;
  RecordReader reader_;
  std::uint8_t header_[36] = {};
};

}  // namespace

UpgradeSettings UpgradeSettings::from_environment() {
  UpgradeSettings s;
  s.port = static_cast<std::uint16_t>(env_number("IPMESTRAL_PORT", 4004, 1, 65535));
  s.connect_timeout = std::chrono::milliseconds(env_number("IPMESTRAL_CONNECT_TIMEOUT_MS", 5000, 1, 600000));
  s.io_timeout = std::chrono::milliseconds(env_number("IPMESTRAL_IO_TIMEOUT_MS", 30000, 1, 3600000));
  return s;
}

int run_upgrade(const UpgradeRequest& request, const UpgradeSettings& settings, const ProgressSink& progress) {
  return Upgrade(request, settings, progress).run();
}

}  // namespace mestral
