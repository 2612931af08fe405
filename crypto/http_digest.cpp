#include "crypto/http_digest.h"

#include <array>
#include <cstdint>

#include "crypto/crypto.h"

namespace crypto {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The characters of a token (RFC 7230 tchar).
bool is_tchar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cursor over a header value.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }
  void skip_spaces() {
    while (!done() && is_space(text_[pos_])) ++pos_;
  }
  std::string_view token() {
    const std::size_t start = pos_;
    while (!done() && is_tchar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted-string after its opening quote: up to the closing quote (or the end), with the
  // backslash escapes undone.
  std::string quoted() {
    std::string out;
    while (!done() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out += text_[pos_++];
    }
    if (!done()) ++pos_;
    return out;
  }
  // A bare value: up to a comma or white space.
  std::string_view bare() {
    const std::size_t start = pos_;
    while (!done() && text_[pos_] != ',' && !is_space(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether the comma-separated list `list` holds `item` (in any case).
bool list_has(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    while (!part.empty() && is_space(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_space(part.back())) part.remove_suffix(1);
    if (equal_fold(part, item)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void append_quoted(std::string& out, std::string_view name, std::string_view value, Quoting quoting) {
  out.append(name).append("=\"");
  for (const char c : value) {
    if (quoting == Quoting::Escaped && (c == '"' || c == '\\')) out += '\\';
    out += c;
  }
  out += '"';
}

std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16 | static_cast<std::uint8_t>(data[i + 1]) << 8 |
                            static_cast<std::uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

bool AuthChallenge::is(std::string_view name) const { return equal_fold(scheme, name); }

std::string AuthChallenge::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

std::vector<AuthChallenge> parse_challenges(std::string_view text) {
  std::vector<AuthChallenge> out;
  Reader r(text);
  while (true) {
    while (!r.done() && (is_space(r.peek()) || r.peek() == ',')) r.skip();
    if (r.done()) break;
    const std::string_view word = r.token();
    if (word.empty()) {
      r.skip();  // a character that starts nothing we know
      continue;
    }
    r.skip_spaces();
    // "name=" inside a challenge is one of its parameters; any other word starts a challenge.
    if (r.peek() == '=' && !out.empty()) {
      r.skip();
      r.skip_spaces();
      std::string value;
      if (r.peek() == '"') {
        r.skip();
        value = r.quoted();
      } else {
        value = std::string(r.bare());
      }
      std::string name(word);
      for (char& c : name) c = lower(c);
      out.back().params.emplace_back(std::move(name), std::move(value));
      continue;
    }
    if (r.peek() == '=') {
      r.skip();  // a parameter before any scheme: nothing to attach it to
      continue;
    }
    out.push_back(AuthChallenge{std::string(word), {}});
  }
  return out;
}

std::optional<DigestAlgorithm> digest_algorithm(const AuthChallenge& challenge) {
  const std::string name = challenge.param("algorithm");
  struct Known {
    std::string_view name;
    DigestAlgorithm algorithm;
  };
  static constexpr Known kKnown[] = {
      {"MD5", {DigestHash::Md5, false}},
      {"MD5-sess", {DigestHash::Md5, true}},
      {"SHA-256", {DigestHash::Sha256, false}},
      {"SHA-256-sess", {DigestHash::Sha256, true}},
  };
  if (name.empty()) return DigestAlgorithm{};
  for (const Known& k : kKnown)
    if (equal_fold(name, k.name)) return k.algorithm;
  return std::nullopt;
}

bool can_answer_digest(const AuthChallenge& challenge) {
  if (!challenge.is("Digest")) return false;
  const std::optional<DigestAlgorithm> algorithm = digest_algorithm(challenge);
  if (!algorithm) return false;
  const std::string qop = challenge.param("qop");
  if (qop.empty()) return !algorithm->session;
  return list_has(qop, "auth");
}

const AuthChallenge* preferred_digest(const std::vector<AuthChallenge>& offered) {
  for (const AuthChallenge& c : offered)
    if (can_answer_digest(c)) return &c;
  return nullptr;
}

std::string digest_response(const DigestInput& in) {
  const auto hash = [&](std::string_view text) {
    return in.algorithm.hash == DigestHash::Sha256 ? sha256_hex(text) : md5_hex(text);
  };
  std::string a1;
  a1.append(in.user).append(":").append(in.realm).append(":").append(in.password);
  std::string ha1 = hash(a1);
  if (in.algorithm.session) ha1 = hash(ha1.append(":").append(in.nonce).append(":").append(in.cnonce));
  std::string a2;
  a2.append(in.method).append(":").append(in.uri);
  std::string line = std::move(ha1);
  line.append(":").append(in.nonce).append(":");
  if (!in.qop.empty()) line.append(in.nc).append(":").append(in.cnonce).append(":").append(in.qop).append(":");
  line.append(hash(a2));
  return hash(line);
}

std::string new_cnonce() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

std::string digest_authorization(const AuthChallenge& challenge, std::string_view user, std::string_view password,
                                 std::string_view method, std::string_view uri, std::string_view cnonce,
                                 Quoting quoting) {
  static constexpr std::string_view kFirstCount = "00000001";
  const std::string realm = challenge.param("realm");
  const std::string nonce = challenge.param("nonce");
  const std::string algorithm = challenge.param("algorithm");
  const std::string opaque = challenge.param("opaque");
  const std::string offered = challenge.param("qop");
  const std::string_view qop = !offered.empty() && list_has(offered, "auth") ? "auth" : "";
  const DigestAlgorithm hash = digest_algorithm(challenge).value_or(DigestAlgorithm{});
  const std::string response =
      digest_response({user, password, realm, nonce, method, uri, qop, qop.empty() ? "" : kFirstCount, cnonce, hash});

  std::string out = "Digest ";
  append_quoted(out, "username", user, quoting);
  append_quoted(out += ", ", "realm", realm, quoting);
  append_quoted(out += ", ", "nonce", nonce, quoting);
  append_quoted(out += ", ", "uri", uri, quoting);
  append_quoted(out += ", ", "response", response, quoting);
  if (!algorithm.empty()) out.append(", algorithm=").append(algorithm);
  if (!opaque.empty()) append_quoted(out += ", ", "opaque", opaque, quoting);
  if (!qop.empty()) {
    out.append(", qop=").append(qop).append(", nc=").append(kFirstCount);
    append_quoted(out += ", ", "cnonce", cnonce, quoting);
  }
  return out;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string plain;
  plain.append(user).append(":").append(password);
  return "Basic " + base64(plain);
}

}  // namespace crypto
