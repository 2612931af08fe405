// Answers to the login challenges of HTTP and RTSP servers: the digest of RFC 2617 with MD5
// (without qop, or with qop=auth and a client nonce) and the Basic answer. The one place where
// the system computes a login answer; no operating system call is made here.
//
// The answers hold the password in a form that proves it (the digest) or as it is (Basic):
// never log them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crypto {

// One challenge of a WWW-Authenticate header: its scheme and its parameters.
struct AuthChallenge {
  std::string scheme;                                       // as sent ("Digest", "Basic")
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case, values unquoted

  // Whether the scheme is `name`, in any case.
  bool is(std::string_view name) const;
  // The value of the parameter `name` (lower case), empty when absent.
  std::string param(std::string_view name) const;
};

// Every challenge of a WWW-Authenticate header value (RFC 7235: challenges separated by commas,
// each a scheme followed by name=value or name="quoted value" parameters). Several header lines
// may be given joined by line ends. What cannot be read is skipped.
std::vector<AuthChallenge> parse_challenges(std::string_view text);

// Whether this code can answer a Digest challenge: algorithm MD5 (or none named), and no qop or
// a qop list that offers "auth".
bool can_answer_digest(const AuthChallenge& challenge);

// The request-digest of RFC 2617 3.2.2.1 with MD5, as 32 lower-case hexadecimal characters.
// Without qop (empty): MD5(HA1 ":" nonce ":" HA2); with qop "auth":
// MD5(HA1 ":" nonce ":" nc ":" cnonce ":" "auth" ":" HA2), where HA1 = MD5(user ":" realm ":"
// password) and HA2 = MD5(method ":" uri).
struct DigestInput {
  std::string_view user, password, realm, nonce, method, uri;
  std::string_view qop;  // "" or "auth"
  std::string_view nc;   // the nonce count, 8 hexadecimal digits (with qop only)
  std::string_view cnonce;
};
std::string digest_response(const DigestInput& in);

// A fresh client nonce: 16 bytes of the system's random source as 32 hexadecimal characters.
std::string new_cnonce();

// How quoted values are written: escaped as RFC 2617's quoted-string ('"' and '\' behind a
// backslash), or as they are, for a server that reads a quoted value up to the next quote.
enum class Quoting { Escaped, Verbatim };

// The Authorization header value answering `challenge` for `method` of `uri`:
//   Digest username="..", realm="..", nonce="..", uri="..", response=".."
// followed by algorithm=MD5 when the challenge named it, opaque=".." when it carried one, and
// qop=auth, nc=00000001, cnonce=".." when it offers qop "auth" (the first use of the nonce).
std::string digest_authorization(const AuthChallenge& challenge, std::string_view user, std::string_view password,
                                 std::string_view method, std::string_view uri, std::string_view cnonce,
                                 Quoting quoting = Quoting::Escaped);

// The Basic answer: "Basic " and the Base64 of user ":" password.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace crypto
