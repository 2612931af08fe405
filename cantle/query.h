// One query to the CGI script of a device's web server: the parts that are the same whatever
// carries the request (the device URL's rules, the escaping, the settings, the results). The
// transport that sends it is transport.h, over libcurl (curl/) or WinHTTP (winhttp/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cantle {

// Splits the caller's plain query text at '&' and each pair at its first '='. Empty pairs are
// dropped. A pair without '=' keeps an empty value and is sent as the key alone.
struct QueryPair {
  std::string key;
  std::string value;
  bool has_value = true;
};
std::vector<QueryPair> split_query(std::string_view text);

// Percent-encodes a query key or value: everything but letters, digits and - . _ ~ * , : @ / !
// $ ' ( ) (characters a query carries as they are, none of them a separator of form data).
std::string escape(std::string_view text);

// Where a query goes: the device's host and port and the CGI script's path with the escaped
// query, taken apart so that each transport can be handed them as they are (no transport
// re-encodes the target: the digest login signs it byte for byte).
struct Target {
  bool https = false;
  std::string host;    // a name or an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port;  // the URL's port, or the scheme's (80, 443)
  bool explicit_port = false;
  std::string path;  // "/cgi-bin/param.cgi?action=type": the request target on the request line
  // The whole URL, "http://host[:port]/path?query", as given to the transport and written in
  // diagnostics.
  std::string url() const;
};

// The request target for a device URL and a query, or nothing when the URL is not a usable
// http/https URL of a device: no user name or password, query or fragment, no spaces or control
// characters, a host, and a port in 1..65535 when one is given.
std::optional<Target> request_target(std::string_view device_url, const std::vector<QueryPair>& query);

// The settings of a call, read from the environment at each call (see cantle.h).
enum class AuthChoice { Any, Digest, Basic };
struct Settings {
  long connect_timeout_ms = 3000;
  long timeout_ms = 5000;
  AuthChoice auth = AuthChoice::Any;
  bool verify_tls = true;
  std::string ca_file;  // empty: the system's trusted certificates
};
Settings read_settings();

struct Answer {
  int32_t result = 0;  // CANTLE_OK when the device answered 200, else a CANTLE_E_ code
  std::string body;    // the answer body (only when result is CANTLE_OK)
};

// The result for an HTTP status other than 200.
int32_t status_result(long status);

// Writes one diagnostic line "cantle: CALL URL: WHY" (URL left out when empty). Never given a
// password: URLs with credentials are refused before they get here.
void log_failure(const char* call, std::string_view url, std::string_view why);

// Largest answer body the library accepts.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace cantle
