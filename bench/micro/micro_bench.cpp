// Micro-benchmarks (Google Benchmark) of the small steps every update goes through: the update
// port's frame header, the credential token, package field lookups and the setup channel's value
// cutter. Run by bench/run_all.sh; not a test.
#include <benchmark/benchmark.h>
#include <brevant.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "setup/channel/control_channel.h"
#include "update/package.h"
#include "upload/engine/socket_common.h"
#include "upload/tarnis_internal.h"

namespace {

void BM_FrameHeaderBuild(benchmark::State& state) {
  unsigned char header[CSocketCommon::kHeaderSize];
  int length = 0;
  for (auto _ : state) {
    CSocketCommon::BuildHeader(length, header);
    benchmark::DoNotOptimize(header);
    // A different length each pass (0, 4099, 8198 and so on) keeps the header from being a
    // constant the compiler could fold; the modulo holds it below kMaxPayload.
    length = (length + 4099) % CSocketCommon::kMaxPayload;
  }
}
BENCHMARK(BM_FrameHeaderBuild);

void BM_FrameHeaderParse(benchmark::State& state) {
  unsigned char header[CSocketCommon::kHeaderSize];
  CSocketCommon::BuildHeader(4 * 1024 * 1024, header);
  for (auto _ : state) {
    // Tells the compiler that the header may have changed, so the parse of the same bytes cannot
    // be hoisted out of the loop.
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(CSocketCommon::ParseHeader(header));
  }
}
BENCHMARK(BM_FrameHeaderParse);

void BM_TokenMake(benchmark::State& state) {
  unsigned char token[64];
  for (auto _ : state) benchmark::DoNotOptimize(tarnis::MakeAuthenToken("admin", "Pw-Secret-77", token, sizeof token));
}
BENCHMARK(BM_TokenMake);

void BM_TokenEncode(benchmark::State& state) {
  unsigned char token[64];
  tarnis::MakeAuthenToken("admin", "Pw-Secret-77", token, sizeof token);
  // Force every escaped byte in: the worst case is nine output bytes per input byte.
  token[0] = 0x00;
  token[1] = 0x2C;
  token[2] = 0x3D;
  token[3] = 0x7C;
  // Only the first 32 bytes of the token are encoded: 32 * 9 = 288 bytes at the worst case, plus
  // one.
  unsigned char out[32 * 9 + 1];
  int length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnis::EncodeAuthen(token, 32, out, sizeof out, &length));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TokenEncode);

void BM_RequestText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnis::MakeRequestText("admin", "Pw-Secret-77"));
}
BENCHMARK(BM_RequestText);

// A package header with 1,000 fields; the key looked for is the last one.
void BM_FindFieldLastOf1000(benchmark::State& state) {
  std::string header = "component_count=1000";
  // None of these fields contains "model=", so the only match lies at the very end of the text.
  for (int i = 0; i < 999; ++i) header += "|field" + std::to_string(i) + "=value" + std::to_string(i);
  header += "|model=DEMO-CAM";
  for (auto _ : state) benchmark::DoNotOptimize(brevant::FindField(header, "model="));
}
BENCHMARK(BM_FindFieldLastOf1000);

// A real package file of 1,000 small components: the size of the last one (a walk over every
// record header, FindField on each).
class PackageOf1000 : public benchmark::Fixture {
 public:
  // Google Benchmark may call this several times while it settles on an iteration count. The
  // package is therefore built once and kept: TearDown leaves it open and the destructor closes
  // it.
  void SetUp(const benchmark::State&) override {
    if (package_ != nullptr) return;
    // Each NUL is added as a char of its own, because one inside a literal would end the text
    // there.
    std::string body = std::string("IP_DEVICE_FILE|IP_PKG") + '\0' + "component_count=1000|bench=micro" + '\0';
    for (int i = 0; i < 1000; ++i) {
      const std::string data(64, static_cast<char>('a' + i % 26));
      body += "component_size=64|component_name=part" + std::to_string(i) + ".bin" + '\0' + data;
    }
    const crypto::Md5Digest digest = crypto::md5(crypto::bytes(body));
    std::array<std::uint8_t, 64> key{};
    // Four copies of the 16-byte MD5 digest fill the 64-byte key. The digest covers the whole
    // body, so the body must be complete before this point.
    for (std::size_t i = 0; i < 4; ++i) std::copy(digest.begin(), digest.end(), key.begin() + i * 16);
    const crypto::Sha1Digest tag = crypto::hmac_sha1(key, crypto::bytes(body));
    path_ = std::filesystem::temp_directory_path() / ("bench_micro_" + std::to_string(::getpid()) + ".pkg");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before IPU1_OpenPackage reads it. The tag follows the body and is not part of
    // what it was computed over.
    std::ofstream(path_, std::ios::binary)
        << body << std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
    // Any result but 1000 leaves package_ null, which the benchmark body reports as an error.
    if (IPU1_OpenPackage(path_.c_str(), &package_) != 1000) package_ = nullptr;
    std::filesystem::remove(path_);
  }
  void TearDown(const benchmark::State&) override {}
  ~PackageOf1000() override {
    if (package_ != nullptr) IPU1_ClosePackage(package_);
  }

 protected:
  Package* package_ = nullptr;
  std::filesystem::path path_;
};

BENCHMARK_F(PackageOf1000, ComponentSizeLastOf1000)(benchmark::State& state) {
  if (package_ == nullptr) {
    state.SkipWithError("package not opened");
    // SkipWithError does not leave the function by itself.
    return;
  }
  // Components count from 0, so 999 is the last.
  for (auto _ : state) benchmark::DoNotOptimize(IPU1_GetComponentData(package_, 999, nullptr, 0));
}

void BM_ExtractValueGetReply(benchmark::State& state) {
  const std::string reply =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=1, server_type.s=\"custom01\", address.s=\"ddns.example.net\", "
      "user_id.s=\"cam-01\", update_time.i=60,\r\nNETWORK http_port.i=80, rtsp_port.i=554, "
      "mac.s=\"00:11:22:33:44:55\"\r\n";
  const std::string_view text(reply);
  // The search for the field is done once, outside the loop, so that only the value cutter is
  // timed. The view points into reply, which has to outlive it.
  const std::string_view address = text.substr(text.find("address.s"));
  for (auto _ : state) benchmark::DoNotOptimize(setup::CControlChannel::ExtractValue(address, 2, 3));
}
BENCHMARK(BM_ExtractValueGetReply);

}  // namespace

// Defines main, so it stands outside the unnamed namespace; it runs what the BENCHMARK macros
// registered during static initialisation.
BENCHMARK_MAIN();
