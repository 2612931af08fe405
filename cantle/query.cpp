#include "cantle/query.h"

#include <charconv>
#include <cstdlib>

#include <cantle.h>
#include "platform/debug_output.h"

namespace cantle {
namespace {

constexpr long kMaxTimeoutMs = 600000;
constexpr std::string_view kScriptPath = "/cgi-bin/param.cgi";

// A setting in milliseconds from the environment; the default when unset or not a number in
// 1..kMaxTimeoutMs.
long setting_ms(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const std::string_view s(text);
  long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || value < 1 || value > kMaxTimeoutMs) return fallback;
  return value;
}

std::string_view setting_text(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::string_view(text) : std::string_view{};
}

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A host name or IPv4 address: letters, digits, '-', '.', '_'. An IPv6 address (inside the
// brackets): hexadecimal digits, ':' and '.' (an IPv4 tail).
bool is_host_name(std::string_view host) {
  for (const char c : host)
    if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return !host.empty();
}
bool is_ipv6_text(std::string_view host) {
  for (const char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
      return false;
  return host.find(':') != std::string_view::npos;
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The path part of a device URL with its bytes outside ASCII escaped (RFC 3986 section 2.1,
// upper-case digits), so that both transports send the same request target and the digest's uri
// names it byte for byte; what the URL escapes already stays as it is.
std::string ascii_path(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) append_escaped(out, c);
    else out += ch;
  }
  return out;
}

// The path of the CGI script for the path part of a device URL.
std::string script_path(std::string_view path) {
  if (path.empty() || path == "/") return std::string(kScriptPath);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".cgi") return ascii_path(path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return ascii_path(path) + std::string(kScriptPath);
}

}  // namespace

void log_failure(const char* call, std::string_view url, std::string_view why) {
  std::string line = "cantle: ";
  line += call;
  if (!url.empty()) {
    line += ' ';
    line += url;
  }
  line += ": ";
  line += why;
  line += '\n';
  platform::debug_output(line);
}

std::vector<QueryPair> split_query(std::string_view text) {
  std::vector<QueryPair> pairs;
  while (true) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) pairs.push_back({std::string(item), {}, false});
      else pairs.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)), true});
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string escape(std::string_view text) {
  // Unreserved characters and the sub-delimiters that a query may carry as they are and that
  // have no meaning in form data ('&', '=', '+', ';' and '%' are escaped, as is everything
  // else). Sending '*' as it is keeps group patterns such as "Server.Update.*" readable.
  static constexpr std::string_view kLiteral = "-._~*,:@/!$'()";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(ch) || kLiteral.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string Target::url() const {
  std::string out = https ? "https://" : "http://";
  if (host.find(':') != std::string::npos) out += "[" + host + "]";
  else out += host;
  if (explicit_port) out += ":" + std::to_string(port);
  return out + path;
}

std::optional<Target> request_target(std::string_view device_url, const std::vector<QueryPair>& query) {
  if (device_url.empty()) return std::nullopt;
  for (const char ch : device_url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f) return std::nullopt;  // no spaces or control characters anywhere
  }
  Target t;
  std::string_view rest = device_url;
  const std::size_t sep = device_url.find("://");
  if (sep != std::string_view::npos) {
    const std::string scheme = lower(device_url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    t.https = scheme == "https";
    rest.remove_prefix(sep + 3);
  }
  // Credentials come from the call's arguments only; the request's query is ours to make.
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos || path.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;

  std::string_view host, port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
    if (!is_ipv6_text(host)) return std::nullopt;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    has_port = colon != std::string_view::npos;
    if (has_port) port = authority.substr(colon + 1);
    if (!is_host_name(host)) return std::nullopt;
  }
  t.host = std::string(host);
  t.port = t.https ? 443 : 80;
  // "host:" is the scheme's port, as if no colon were there.
  if (has_port && !port.empty()) {
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || p != port.data() + port.size() || value < 1 || value > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(value);
    t.explicit_port = true;
  }

  t.path = script_path(path);
  std::string q;
  for (const QueryPair& pair : query) {
    if (!q.empty()) q += '&';
    q += escape(pair.key);
    if (pair.has_value) {
      q += '=';
      q += escape(pair.value);
    }
  }
  if (!q.empty()) t.path += "?" + q;
  return t;
}

Settings read_settings() {
  Settings s;
  s.connect_timeout_ms = setting_ms("CANTLE_CONNECT_TIMEOUT_MS", s.connect_timeout_ms);
  s.timeout_ms = setting_ms("CANTLE_TIMEOUT_MS", s.timeout_ms);
  // The scheme's name in any letter case; any other word is the default.
  const std::string auth = lower(setting_text("CANTLE_AUTH"));
  if (auth == "digest") s.auth = AuthChoice::Digest;
  else if (auth == "basic") s.auth = AuthChoice::Basic;
  s.verify_tls = setting_text("CANTLE_TLS_VERIFY") != "0";
  s.ca_file = std::string(setting_text("CANTLE_CA_FILE"));
  return s;
}

int32_t status_result(long status) {
  switch (status) {
    case 200: return CANTLE_OK;
    case 401:
    case 403: return CANTLE_E_LOGIN;
    case 404: return CANTLE_E_NOT_FOUND;
    case 400: return CANTLE_E_BAD_REQUEST;
    default: return CANTLE_E_HTTP;
  }
}

}  // namespace cantle
