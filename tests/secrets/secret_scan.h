// Looking for secrets in what a run wrote: each secret in the clear and in the simple encodings
// a log line might use (hexadecimal in both cases, base64, percent-escaping), and the capture of
// the process's own standard output and error while the run goes on.
#pragma once

#include <fcntl.h>
#ifdef _WIN32
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace secrets {

// The descriptor calls of the capture, under the C runtime's names on Windows (where moving
// descriptors 1 and 2 also moves the process's standard handles).
namespace fd {
#ifdef _WIN32
inline int create(const char* path) {
  return ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
inline int dup(int fd) { return ::_dup(fd); }
inline int dup2(int from, int to) { return ::_dup2(from, to); }
inline int close(int fd) { return ::_close(fd); }
#else
inline int create(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
inline int dup(int fd) { return ::dup(fd); }
inline int dup2(int from, int to) { return ::dup2(from, to); }
inline int close(int fd) { return ::close(fd); }
#endif
}  // namespace fd

inline std::string hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string base64(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string percent_escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex(std::string_view(reinterpret_cast<const char*>(&c), 1), true);
    }
  }
  return out;
}

// One form of one secret to look for.
struct Form {
  std::string secret;  // the secret's name, for the message
  std::string how;     // "clear", "hex", ...
  std::string text;
};

// The clear text and its encodings. Base64 of a text depends on where it starts within a group
// of three, so the three alignments are searched for (the parts that do not depend on what
// stands before or after).
inline std::vector<Form> forms_of(const std::string& name, const std::string& value) {
  std::vector<Form> forms{{name, "clear", value}, {name, "hex", hex(value, false)}, {name, "HEX", hex(value, true)}};
  if (const std::string escaped = percent_escaped(value); escaped != value) forms.push_back({name, "percent", escaped});
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string padded = std::string(shift, '\0') + value;
    std::string encoded = base64(padded);
    // Drop the characters touched by the padding in front and by the end of the text.
    const std::size_t front = shift == 0 ? 0 : 4;
    const std::size_t back = padded.size() % 3 == 0 ? 0 : 4;
    if (encoded.size() > front + back + 4)
      forms.push_back({name, "base64", encoded.substr(front, encoded.size() - front - back)});
  }
  return forms;
}

// Every form found in `text`, as "WHERE: SECRET (HOW)" lines.
inline std::vector<std::string> findings(const std::string& where, const std::string& text,
                                         const std::vector<Form>& forms) {
  std::vector<std::string> found;
  for (const Form& f : forms)
    if (!f.text.empty() && text.find(f.text) != std::string::npos)
      found.push_back(where + ": " + f.secret + " (" + f.how + ")");
  return found;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Sends this process's standard output and error into a file while it lives. The file stays
// where it is when a sanitizer ends the process during the capture, so its report is not lost.
class OutputCapture {
 public:
  explicit OutputCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = fd::create(path_.c_str());
    if (file < 0) return;
    saved_out_ = fd::dup(1);
    saved_err_ = fd::dup(2);
    fd::dup2(file, 1);
    fd::dup2(file, 2);
    fd::close(file);
  }
  ~OutputCapture() { stop(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the output and returns what was written meanwhile; the file is removed.
  std::string stop() {
    if (saved_out_ < 0) return text_;
    std::fflush(stdout);
    std::fflush(stderr);
    fd::dup2(saved_out_, 1);
    fd::dup2(saved_err_, 2);
    fd::close(saved_out_);
    fd::close(saved_err_);
    saved_out_ = saved_err_ = -1;
    text_ = read_file(path_);
    std::remove(path_.c_str());
    return text_;
  }

 private:
  std::string path_;
  std::string text_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace secrets
