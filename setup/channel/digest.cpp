#include "setup/channel/digest.h"

#include <cstddef>

#include "crypto/http_digest.h"
#include "text/text.h"

namespace setup {
namespace {

// A cursor over the reply that follows the scan rules: literal text must match exactly, a blank
// in the pattern takes any run of white space (also none), a value takes one or more characters
// up to the next double quote (or the end of the reply).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }
  void blanks() {
    while (pos_ < text_.size() && text::is_blank(text_[pos_])) ++pos_;
  }
  bool value(std::string& out) {
    const std::size_t end = text_.find('"', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    if (stop == pos_) return false;
    out.assign(text_.substr(pos_, stop - pos_));
    pos_ = stop;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

DigestChallenge ReadChallenge(std::string_view reply) {
  DigestChallenge result;
  const std::size_t at = reply.find("WWW-Authenticate");
  if (at == std::string_view::npos) return result;
  Scanner s(reply.substr(at));
  if (!s.literal("WWW-Authenticate:")) return result;
  s.blanks();
  if (!s.literal("Digest")) return result;
  s.blanks();
  if (!s.literal("realm=\"") || !s.value(result.realm)) return result;
  if (!s.literal("\",")) return result;
  s.blanks();
  if (!s.literal("nonce=\"")) return result;
  s.value(result.nonce);
  return result;
}

std::string DigestResponse(std::string_view user, std::string_view password, std::string_view realm,
                           std::string_view nonce, std::string_view method, std::string_view uri) {
  return crypto::digest_response({user, password, realm, nonce, method, uri, {}, {}, {}});
}

std::string BuildAuthorization(std::string_view reply, std::string_view user, std::string_view password) {
  static constexpr std::string_view kMethod = "DESCRIBE";
  static constexpr std::string_view kUri = "/";
  const DigestChallenge c = ReadChallenge(reply);
  // Only realm and nonce: the answer goes without qop, algorithm or opaque. The device reads a
  // quoted value up to the next quote, so values are written as they are.
  const crypto::AuthChallenge challenge{"Digest", {{"realm", c.realm}, {"nonce", c.nonce}}};
  return "Authorization: " +
         crypto::digest_authorization(challenge, user, password, kMethod, kUri, {}, crypto::Quoting::Verbatim);
}

}  // namespace setup
