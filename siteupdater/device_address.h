// What the window takes as a device's address where a person types or pastes one: a device
// URL as the CGI client reaches it (host, host:port, http://host[:port][/path], https://...),
// refused at once with the reason when the client could not use it, so that a mistyped address
// never waits for a run to fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siteupdater {

// Why `text` is no device URL, or nothing when it is one. The rules are the CGI client's: an
// http or https URL (the scheme may be left out), a host (a name, an IPv4 address or an IPv6
// address in brackets), a port in 1..65535 when one is given, a path; no user or password in
// it, no query or fragment, no blanks or control characters, and under 200 bytes.
std::optional<std::string> device_url_problem(std::string_view text);

// One line of a pasted column of addresses.
struct PastedAddress {
  int line = 0;  // from 1
  std::string url;
  std::string problem;  // empty when `url` is a device URL
};

// The addresses of a pasted column, one a line. Blank lines are skipped; when a line holds
// several cells (copied from a table: separated by tabs, commas or semicolons) its first cell
// is the address. Blanks around an address are dropped.
std::vector<PastedAddress> split_address_column(std::string_view text);

}  // namespace siteupdater
