/*
 * Builds a package in two passes over a temporary file. The request is checked first, which fixes
 * all headers and sizes; then the signature, headers and data are streamed out while an MD5 digest
 * is taken of them. That digest gives the key for an HMAC-SHA1 over the same bytes, so the file
 * must be complete before it can be read back and tagged. Only a tagged file is renamed onto the
 * output; after a failure at any stage the temporary one is removed.
 */
#include "tools/fwpkg/package_writer.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

#include "crypto/crypto.h"

namespace fwpkg {
namespace {

namespace fs = std::filesystem;

// The length is explicit because the closing NUL belongs to the signature: 21 characters and the
// NUL make 22. A view built from the bare literal would stop before it.
constexpr std::string_view kSignature{"IP_DEVICE_FILE|IP_PKG\0", 22};
constexpr std::size_t kTagSize = 20;
constexpr std::size_t kCopySlice = std::size_t{1} << 20;
constexpr std::uint64_t kMaxPackageSize = std::numeric_limits<std::int32_t>::max();

// A '|' would start a new field and a NUL would end the header early, so neither may occur inside
// a field.
bool ValidText(std::string_view text) {
  return text.find('|') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// A name beside the output that no other writer picks.
fs::path TemporaryPath(const fs::path& output) {
  std::random_device random;
  const auto tag = (std::uint64_t{random()} << 32) | random();
  // Staying in the output's folder keeps both names on one file system, which the final rename
  // relies on.
  fs::path temporary = output;
  temporary += ".fwpkg-" + std::to_string(tag) + ".tmp";
  return temporary;
}

// Writes bytes to the package file and feeds them to the MD5 digest of the tag's key.
class HashingWriter {
 public:
  explicit HashingWriter(std::ofstream& out) : out_(out) {}
  bool write(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    md5_.update(crypto::bytes(bytes));
    written_ += bytes.size();
    // Stream errors stick, so a failed write also makes the later ones return false.
    return static_cast<bool>(out_);
  }
  std::uint64_t written() const { return written_; }
  crypto::Md5Digest finish() { return md5_.finish(); }

 private:
  std::ofstream& out_;
  crypto::Md5Hasher md5_;
  std::uint64_t written_ = 0;
};

struct Component {
  fs::path path;
  std::string header;
  std::uint64_t size = 0;
};

bool CheckRequest(const WriteRequest& request, std::vector<Component>& components, std::string& package_header,
                  std::string& error) {
  if (request.components.empty()) {
    error = "a package needs at least one --component";
    return false;
  }
  package_header = "component_count=" + std::to_string(request.components.size());
  for (const std::string& field : request.fields) {
    // The '=' must exist and not come first: "KEY=" passes with an empty value, while "=x" and
    // "KEY" are refused.
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "field '" + field + "' is not of the form KEY=VALUE";
      return false;
    }
    if (!ValidText(field)) {
      error = "field '" + field + "' contains a '|', which separates header fields";
      return false;
    }
    // This is a prefix test, so a key such as "component_counter" is refused too.
    if (field.starts_with("component_count")) {
      error = "field '" + field + "' would clash with the component count that fwpkg writes";
      return false;
    }
    package_header += '|';
    package_header += field;
  }
  // Counts every byte of the finished file, tag included. With one component a.bin of 10 bytes
  // this starts at 22 + 17 + 1 + 20 = 60; its record adds a 38-byte header, a NUL and the data, 49
  // in all, giving 109.
  std::uint64_t total = kSignature.size() + package_header.size() + 1 + kTagSize;
  for (const fs::path& path : request.components) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::is_regular_file(status)) {
      error = "component '" + path.string() + "' is not a readable file" + (code ? ": " + code.message() : "");
      return false;
    }
    // The size taken here goes into the header, and WriteContents later holds the file to it.
    Component component{path, {}, fs::file_size(path, code)};
    if (code) {
      error = "cannot read the size of component '" + path.string() + "': " + code.message();
      return false;
    }
    const std::string name = path.filename().string();
    if (!ValidText(name)) {
      error = "component file name '" + name + "' contains a '|', which separates header fields";
      return false;
    }
    component.header = "component_size=" + std::to_string(component.size) + "|component_name=" + name;
    total += component.header.size() + 1 + component.size;
    if (total > kMaxPackageSize) {
      error = "the package would be larger than 2 GiB, which readers cannot open";
      return false;
    }
    components.push_back(std::move(component));
  }
  return true;
}

bool WriteContents(const std::vector<Component>& components, const std::string& package_header, const fs::path& output,
                   const fs::path& temporary, crypto::Md5Digest& digest, std::string& error) {
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create a file beside '" + output.string() + "' (does its folder exist and is it writable?)";
    return false;
  }
  HashingWriter writer(out);
  bool ok = writer.write(kSignature) && writer.write(package_header) && writer.write(std::string_view("\0", 1));
  std::vector<char> slice(kCopySlice);
  for (const Component& component : components) {
    if (!ok) break;
    ok = writer.write(component.header) && writer.write(std::string_view("\0", 1));
    std::ifstream in(component.path, std::ios::binary);
    if (!in) {
      error = "cannot open component '" + component.path.string() + "'";
      return false;
    }
    std::uint64_t left = component.size;
    while (ok && left > 0) {
      // Reads at most 1 MiB at a time, so memory use does not grow with the component: 2.5 MiB
      // takes reads of 1, 1 and 0.5 MiB.
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, slice.size()));
      in.read(slice.data(), want);
      // A short read means the file shrank after it was checked; going on would make the recorded
      // size wrong and shift all later records.
      if (in.gcount() != want) {
        error = "component '" + component.path.string() + "' changed size while it was being read";
        return false;
      }
      ok = writer.write({slice.data(), static_cast<std::size_t>(want)});
      left -= static_cast<std::uint64_t>(want);
    }
    // The opposite case: a byte beyond the recorded size means the file has grown.
    if (ok && in.peek() != std::ifstream::traits_type::eof()) {
      error = "component '" + component.path.string() + "' changed size while it was being read";
      return false;
    }
  }
  // Closing flushes what is still buffered, so a full disk may show only now; the state is tested
  // after it for that reason.
  out.close();
  if (!ok || out.fail()) {
    error = "cannot write the package '" + output.string() + "' (is the disk full?)";
    return false;
  }
  digest = writer.finish();
  return true;
}

// HMAC-SHA1 over every byte written so far, keyed with their MD5 digest written four times.
bool AppendTag(const fs::path& temporary, const crypto::Md5Digest& digest, std::string& error) {
  std::array<std::uint8_t, 64> key{};
  // Four copies of the 16-byte digest fill the 64-byte key exactly.
  for (std::size_t i = 0; i < 4; ++i) std::copy(digest.begin(), digest.end(), key.begin() + i * digest.size());
  crypto::HmacSha1Hasher hmac(key);
  {
    // The inner scope closes the reading stream before the same file is opened for appending.
    std::ifstream in(temporary, std::ios::binary);
    std::vector<char> slice(kCopySlice);
    while (in) {
      in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
      // The last read usually comes up short and sets the fail bit, yet its bytes count; gcount()
      // gives how many there are, possibly 0.
      hmac.update(crypto::bytes({slice.data(), static_cast<std::size_t>(in.gcount())}));
    }
    // The loop ends on a read error as well as at the end of the file, and only the latter sets
    // eof.
    if (!in.eof()) {
      error = "cannot read back '" + temporary.string() + "'";
      return false;
    }
  }
  const crypto::Sha1Digest tag = hmac.finish();
  // Append mode keeps the contents; a plain output stream would truncate them.
  std::ofstream out(temporary, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
  out.close();
  if (out.fail()) {
    error = "cannot write '" + temporary.string() + "'";
    return false;
  }
  return true;
}

}  // namespace

bool WritePackage(const WriteRequest& request, std::string& error) {
  std::vector<Component> components;
  std::string package_header;
  if (!CheckRequest(request, components, package_header, error)) return false;

  const fs::path temporary = TemporaryPath(request.output);
  crypto::Md5Digest digest{};
  bool ok = false;
  try {
    ok = WriteContents(components, package_header, request.output, temporary, digest, error) &&
         AppendTag(temporary, digest, error);
  } catch (const std::exception& e) {
    error = std::string("cannot write the package: ") + e.what();
    ok = false;
  }
  std::error_code code;
  if (ok) {
    fs::rename(temporary, request.output, code);
    if (code) {
      error = "cannot move the package into place as '" + request.output.string() + "': " + code.message();
      ok = false;
    }
  }
  // Also runs when no temporary file was ever created, since removing a missing file is not an
  // error.
  if (!ok) fs::remove(temporary, code);
  return ok;
}

}  // namespace fwpkg
