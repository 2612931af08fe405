// The package reader: the input is a package file; it is opened, every component (up to a
// bound) is sized, copied and saved to a temporary file, and the package is closed.
//
// The first input byte chooses the form: odd, the rest is the package without its tag and the
// target appends the right one (so that mutated headers and records get past the tag check);
// even, the rest is written as it is.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <brevant.h>
#include "crypto/crypto.h"

namespace {

std::string g_dir;

void Setup() {
  char pattern[] = "/tmp/fuzz_package.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  std::atexit([] {
    std::remove((g_dir + "/in.pkg").c_str());
    std::remove((g_dir + "/out.bin").c_str());
    ::rmdir(g_dir.c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) Setup();
  const std::string in = g_dir + "/in.pkg";
  const std::string out = g_dir + "/out.bin";
  if (size == 0) return 0;
  const bool seal = (data[0] & 1) != 0;
  ++data;
  --size;
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (seal) {
    // The tag: HMAC-SHA1 of the contents, keyed with their MD5 digest four times over.
    const crypto::Md5Digest digest = crypto::md5({data, size});
    std::vector<std::uint8_t> key;
    for (int i = 0; i < 4; ++i) key.insert(key.end(), digest.begin(), digest.end());
    const crypto::Sha1Digest tag = crypto::hmac_sha1(key, {data, size});
    std::fwrite(tag.data(), 1, tag.size(), f);
    size += tag.size();
  }
  std::fclose(f);

  Package* package = nullptr;
  const int32_t count = IPU1_OpenPackage(in.c_str(), &package);
  if (package == nullptr) return 0;
  const int32_t last = count < 64 ? count : 64;
  for (int32_t i = -1; i <= last; ++i) {
    const int32_t n = IPU1_GetComponentData(package, i, nullptr, 0);
    if (n > 0) {
      if (n > static_cast<int32_t>(size)) std::abort();  // a component lies inside the file
      std::vector<unsigned char> buffer(static_cast<std::size_t>(n));
      if (IPU1_GetComponentData(package, i, buffer.data(), n) != n) std::abort();
      if (n > 1 && IPU1_GetComponentData(package, i, buffer.data(), n - 1) != IPU1_PKG_BUFFER_TOO_SMALL) std::abort();
    }
    const int32_t saved = IPU1_SaveComponentToFile(package, i, out.c_str());
    if (n > 0 && saved != n) std::abort();
    std::remove(out.c_str());
  }
  IPU1_ClosePackage(package);
  return 0;
}
