// One query to the CGI script of a device's web server, over libcurl.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cantle {

// Starts libcurl once for the process, whichever thread comes first; false when it cannot run.
// Every other libcurl call waits for this.
bool curl_ready();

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

// The request target for a device URL: the CGI script's URL with the escaped query, or an empty
// text when the URL is not a usable http/https URL of a device.
std::string request_url(std::string_view device_url, const std::vector<QueryPair>& query);

struct Answer {
  int32_t result = 0;  // CANTLE_OK when the device answered 200, else a CANTLE_E_ code
  std::string body;    // the answer body (only when result is CANTLE_OK)
};

// Sends one GET to `url` (as made by request_url) with the login, within the configured
// time-outs. `call` names the export for the diagnostic line written on a failure.
Answer fetch(const char* call, const std::string& url, const char* id, const char* password);

// Writes one diagnostic line "cantle: CALL URL: WHY" (URL left out when empty). Never given a
// password: URLs with credentials are refused before they get here.
void log_failure(const char* call, std::string_view url, std::string_view why);

// Largest answer body the library accepts.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace cantle
