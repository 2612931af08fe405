// The plain sender: the same request bytes as the upload client (header, request text with the
// credential token, a zero byte, the file) from a file read whole into memory, sent with writev
// on a blocking socket; then the replies are read until the device closes. Exit 0 when the
// device's final reply came.
// usage: bench_upload_plain ADDRESS PORT FILE USER PASSWORD   (key: TARNIS_AUTHEN_KEY or default)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/upload/peak_rss.h"
#include "crypto/crypto.h"

namespace {

std::string RequestText(const char* user, const char* password) {
  const char* key_text = std::getenv("TARNIS_AUTHEN_KEY");
  if (key_text == nullptr || std::strlen(key_text) < 16) key_text = "KQMTZ947586172839465718293746518";
  crypto::Aes128Key key{};
  std::memcpy(key.data(), key_text, 16);
  char plain[1024] = {};
  std::snprintf(plain, sizeof(plain), "%s,%s", user, password);
  std::uint8_t token[32];
  crypto::aes128_cbc_encrypt(key, crypto::AesBlock{}, crypto::Bytes(reinterpret_cast<std::uint8_t*>(plain), 32), token);
  std::string text = "action=upload&param=kwcfile&authen=";
  for (std::uint8_t b : token) {
    if (b == 0x00 || b == 0x2C || b == 0x3D || b == 0x7C) {
      const char escape[9] = {'\xAA', '\xAB', '\xAC', '\xAD', static_cast<char>(~b), '\xDA', '\xCA', '\xBA', '\xAA'};
      text.append(escape, 9);
    } else {
      text.push_back(static_cast<char>(b));
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT FILE USER PASSWORD\n", argv[0]);
    return 2;
  }
  const int file = ::open(argv[3], O_RDONLY);
  struct stat info {};
  if (file < 0 || ::fstat(file, &info) != 0) return 1;
  std::vector<char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file, bytes.data() + got, bytes.size() - got);
    if (n <= 0) return 1;
    got += static_cast<std::size_t>(n);
  }
  ::close(file);

  const std::string text = RequestText(argv[4], argv[5]);
  // "DOOFTEN", a NUL, the total length in up to 8 digits, NUL fill.
  char header[16] = "DOOFTEN";
  char digits[16] = {};
  const int n_digits = std::snprintf(digits, sizeof(digits), "%zu", 16 + text.size() + 1 + bytes.size());
  if (n_digits < 1 || n_digits > 8) return 1;
  std::memcpy(header + 8, digits, static_cast<std::size_t>(n_digits));

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  ::inet_pton(AF_INET, argv[1], &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return 1;

  iovec pieces[3] = {{header, 16}, {const_cast<char*>(text.c_str()), text.size() + 1}, {bytes.data(), bytes.size()}};
  int first = 0;
  while (first < 3) {
    ssize_t n = ::writev(fd, pieces + first, 3 - first);
    if (n < 0) return 1;
    while (first < 3 && static_cast<std::size_t>(n) >= pieces[first].iov_len) {
      n -= static_cast<ssize_t>(pieces[first].iov_len);
      ++first;
    }
    if (first < 3) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + n;
      pieces[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
  std::string replies;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    replies.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const bool ok = replies.find("action=firm&status=") != std::string::npos;  // the final reply
  std::printf("replies %zu ok %d\nrss_kib %ld\n", replies.size(), ok ? 1 : 0, PeakRssKiB());
  return ok ? 0 : 1;
}
