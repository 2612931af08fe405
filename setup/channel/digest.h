// The digest answer to the device's login challenge: RFC 2617 with MD5 and without qop (no
// cnonce, nonce count, opaque or algorithm parameter is read or sent). The challenge is read by
// the control channel's own scan rules below; the digest and the header are crypto/http_digest's.
#pragma once

#include <string>
#include <string_view>

namespace setup {

struct DigestChallenge {
  std::string realm;  // empty when not found
  std::string nonce;  // empty when not found
};

// Reads realm and nonce from the first "WWW-Authenticate" of the reply with the pattern
//   WWW-Authenticate: Digest realm="<realm>", nonce="<nonce>"
// where each blank matches any run of white space (also none) and each value is one or more
// characters up to the next double quote. Reading stops at the first mismatch; what was not
// reached stays empty. Values are taken whole, whatever their length, never past the reply.
DigestChallenge ReadChallenge(std::string_view reply);

// hex(MD5( hex(MD5(user:realm:password)) ":" nonce ":" hex(MD5(method:uri)) )), lowercase.
std::string DigestResponse(std::string_view user, std::string_view password, std::string_view realm,
                           std::string_view nonce, std::string_view method, std::string_view uri);

// The Authorization header line (no line end) answering the challenge in `reply` for
// DESCRIBE of "/". Holds the response: never log or show it.
std::string BuildAuthorization(std::string_view reply, std::string_view user, std::string_view password);

}  // namespace setup
