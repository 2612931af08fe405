// Answers to the login challenges of HTTP and RTSP servers: the digest of RFC 7616 (RFC 2617's
// with SHA-256 beside MD5) without qop, or with qop=auth and a client nonce, and the Basic
// answer. The one place where the system computes a login answer; no operating system call is
// made here.
//
// The answers hold the password in a form that proves it (the digest) or as it is (Basic):
// never log them.
#pragma once

#include <optional>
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

// The hash a Digest challenge asks for, of those this code answers, and whether it is the session
// form ("-sess": HA1 is taken over again with the nonce and the client nonce).
enum class DigestHash { Md5, Sha256 };
struct DigestAlgorithm {
  DigestHash hash = DigestHash::Md5;
  bool session = false;
};

// The algorithm a Digest challenge names, in any letter case: "MD5" (also when it names none),
// "MD5-sess", "SHA-256" or "SHA-256-sess"; nothing for any other.
std::optional<DigestAlgorithm> digest_algorithm(const AuthChallenge& challenge);

// Whether this code can answer a Digest challenge: an algorithm it knows, and no qop or a qop
// list that offers "auth" (the session forms need the client nonce that only qop carries).
bool can_answer_digest(const AuthChallenge& challenge);

// The Digest challenge to answer among those of a 401 (RFC 7616 section 3.7: a server offering
// several algorithms lists them most preferred first, and the client takes the first it
// supports); null when none can be answered.
const AuthChallenge* preferred_digest(const std::vector<AuthChallenge>& offered);

// The request-digest of RFC 7616 section 3.4.1, as lower-case hexadecimal text (32 characters
// for MD5, 64 for SHA-256), H being the algorithm's hash in hexadecimal:
// without qop (empty): H(HA1 ":" nonce ":" HA2); with qop "auth":
// H(HA1 ":" nonce ":" nc ":" cnonce ":" "auth" ":" HA2), where HA1 = H(user ":" realm ":"
// password), for a session form H(H(user ":" realm ":" password) ":" nonce ":" cnonce), and
// HA2 = H(method ":" uri).
struct DigestInput {
  std::string_view user, password, realm, nonce, method, uri;
  std::string_view qop;  // "" or "auth"
  std::string_view nc;   // the nonce count, 8 hexadecimal digits (with qop only)
  std::string_view cnonce;
  DigestAlgorithm algorithm{};
};
std::string digest_response(const DigestInput& in);

// A fresh client nonce: 16 bytes of the system's random source as 32 hexadecimal characters.
std::string new_cnonce();

// How quoted values are written: escaped as RFC 2617's quoted-string ('"' and '\' behind a
// backslash), or as they are, for a server that reads a quoted value up to the next quote.
enum class Quoting { Escaped, Verbatim };

// The Authorization header value answering `challenge` for `method` of `uri`:
//   Digest username="..", realm="..", nonce="..", uri="..", response=".."
// followed by the algorithm as the challenge named it (when it named one), opaque=".." when it
// carried one, and qop=auth, nc=00000001, cnonce=".." when it offers qop "auth" (the first use
// of the nonce). The challenge must be one that can_answer_digest accepts.
std::string digest_authorization(const AuthChallenge& challenge, std::string_view user, std::string_view password,
                                 std::string_view method, std::string_view uri, std::string_view cnonce,
                                 Quoting quoting = Quoting::Escaped);

// The Basic answer: "Basic " and the Base64 of user ":" password.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace crypto
