/*
 * Judges whether a text can serve as a device URL and splits a pasted column into addresses judged
 * the same way. The check narrows the text step by step: length and bytes first, then the scheme,
 * then the split into authority and path, and last the host and port. The first rule broken gives
 * the message, and later steps rely on what earlier ones ruled out. There is no shared state.
 */
#include "siteupdater/device_address.h"

#include <charconv>

#include "text/text.h"

namespace siteupdater {
namespace {

// The update library keeps a device URL in 200 bytes with its terminating zero.
constexpr std::size_t kMaxUrlBytes = 199;

// Written out for ASCII so that the locale has no say and a negative char is harmless, unlike with
// std::isalnum.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host)
    if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

bool is_ipv6_text(std::string_view host) {
  for (const char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
      return false;
  return host.find(':') != std::string_view::npos;
}

std::optional<std::string> port_problem(std::string_view port) {
  if (port.empty()) return std::nullopt;  // "host:" is the scheme's port
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be used up: "80x" stops at the x and fails, as do "0", "65536" and a
  // number too large for unsigned.
  if (ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
    return "the port must be a number from 1 to 65535";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> device_url_problem(std::string_view text) {
  if (text.empty()) return "the address is empty";
  if (text.size() > kMaxUrlBytes) return "the address is longer than " + std::to_string(kMaxUrlBytes) + " bytes";
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f) return std::string("an address holds no blanks or control characters");
  }
  std::string_view rest = text;
  if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    const std::string scheme = text::lower(text.substr(0, sep));
    if (scheme != "http" && scheme != "https") return "only http:// and https:// addresses reach a device";
    rest.remove_prefix(sep + 3);
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return std::string("an address carries no user or password (give them as the device's login)");
  if (path.find_first_of("?#") != std::string_view::npos)
    return std::string("an address carries no query (?) or fragment (#)");
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !is_ipv6_text(authority.substr(1, close - 1)))
      return std::string("an IPv6 address in brackets is not complete");
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return std::nullopt;
    if (after.front() != ':') return std::string("only a port may follow an IPv6 address");
    return port_problem(after.substr(1));
  }
  // The first colon ends the host, so a bare "fe80::1" is read as host "fe80" with port ":1" and
  // refused for its port.
  const std::size_t colon = authority.find(':');
  if (!is_host_name(authority.substr(0, colon)))
    return std::string("the host must be a name or an IPv4 address (letters, digits, '-', '.', '_')");
  if (colon == std::string_view::npos) return std::nullopt;
  return port_problem(authority.substr(colon + 1));
}

std::vector<PastedAddress> split_address_column(std::string_view text) {
  std::vector<PastedAddress> out;
  int line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    line = line.substr(0, line.find_first_of("\t,;"));
    // Trimming after the cut also removes blanks before a separator, and the \r of Windows line
    // ends.
    line = text::trim(line, " \t\r");
    if (line.empty()) continue;
    PastedAddress a;
    a.line = line_no;
    a.url = std::string(line);
    // A bad address stays in the result with its reason, so the caller can point at the line.
    if (auto problem = device_url_problem(line)) a.problem = std::move(*problem);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace siteupdater
