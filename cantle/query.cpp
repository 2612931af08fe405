#include "cantle/query.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <cantle.h>
#include "platform/debug_output.h"

namespace cantle {
namespace {

constexpr long kDefaultConnectTimeoutMs = 3000;
constexpr long kDefaultTimeoutMs = 5000;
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

long auth_schemes() {
  const std::string_view auth = setting_text("CANTLE_AUTH");
  if (auth == "digest") return CURLAUTH_DIGEST;
  if (auth == "basic") return CURLAUTH_BASIC;
  return CURLAUTH_DIGEST | CURLAUTH_BASIC;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

bool has_part(CURLU* u, CURLUPart part) {
  CurlText t;
  return curl_url_get(u, part, &t.p, 0) == CURLUE_OK && t.p != nullptr;
}

bool get_part(CURLU* u, CURLUPart part, std::string& out) {
  CurlText t;
  if (curl_url_get(u, part, &t.p, 0) != CURLUE_OK || t.p == nullptr) return false;
  out = t.p;
  return true;
}

// The path of the CGI script for the path part of a device URL.
std::string script_path(std::string_view path) {
  if (path.empty() || path == "/") return std::string(kScriptPath);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".cgi") return std::string(path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path) + std::string(kScriptPath);
}

struct Body {
  std::string text;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - body->text.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body->text.append(data, n);
  return n;
}

bool is_tls_error(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return true;
    default: return false;
  }
}

}  // namespace

// libcurl's global start-up is not thread-safe in older versions; callers come from many threads.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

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
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unreserved characters and the sub-delimiters that a query may carry as they are and that
  // have no meaning in form data ('&', '=', '+', ';' and '%' are escaped, as is everything
  // else). Sending '*' as it is keeps group patterns such as "Server.Update.*" readable.
  static constexpr std::string_view kLiteral = "-._~*,:@/!$'()";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kLiteral.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string request_url(std::string_view device_url, const std::vector<QueryPair>& query) {
  if (device_url.empty()) return {};
  for (const char ch : device_url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7f) return {};  // no spaces or control characters anywhere
  }
  std::string full(device_url);
  const std::size_t sep = device_url.find("://");
  if (sep == std::string_view::npos) {
    full = "http://" + full;
  } else {
    std::string scheme(device_url.substr(0, sep));
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "http" && scheme != "https") return {};
  }

  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, full.c_str(), 0) != CURLUE_OK) return {};
  // Credentials come from the call's arguments only; the request's query is ours to make.
  if (has_part(u.get(), CURLUPART_USER) || has_part(u.get(), CURLUPART_PASSWORD) ||
      has_part(u.get(), CURLUPART_OPTIONS) || has_part(u.get(), CURLUPART_QUERY) ||
      has_part(u.get(), CURLUPART_FRAGMENT) || !has_part(u.get(), CURLUPART_HOST))
    return {};
  // The request URL is put together as text and handed to libcurl whole: setting the path or
  // the query as parts would let libcurl re-encode them (it rewrites "%2A" as "%2a" on the
  // request line but not in the digest's uri, and the device then refuses the login).
  std::string scheme, host, port, path;
  if (!get_part(u.get(), CURLUPART_SCHEME, scheme) || !get_part(u.get(), CURLUPART_HOST, host)) return {};
  if (scheme != "http" && scheme != "https") return {};
  get_part(u.get(), CURLUPART_PORT, port);
  get_part(u.get(), CURLUPART_PATH, path);
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  out += script_path(path);
  std::string q;
  for (const QueryPair& pair : query) {
    if (!q.empty()) q += '&';
    q += escape(pair.key);
    if (pair.has_value) {
      q += '=';
      q += escape(pair.value);
    }
  }
  if (!q.empty()) out += "?" + q;
  return out;
}

Answer fetch(const char* call, const std::string& url, const char* id, const char* password) {
  Answer answer;
  if (!curl_ready()) {
    log_failure(call, url, "libcurl could not start");
    answer.result = CANTLE_E_TRANSFER;
    return answer;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    log_failure(call, url, "no libcurl handle");
    answer.result = CANTLE_E_TRANSFER;
    return answer;
  }
  CURL* h = easy.get();
  Body body;
  char error[CURL_ERROR_SIZE] = {};
  const std::string_view verify = setting_text("CANTLE_TLS_VERIFY");
  const std::string_view ca_file = setting_text("CANTLE_CA_FILE");
  const std::string user = id ? id : "";
  const std::string pass = password ? password : "";

  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            // The device is talked to directly, never through a proxy from the environment.
            curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                             setting_ms("CANTLE_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, setting_ms("CANTLE_TIMEOUT_MS", kDefaultTimeoutMs)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, "cantle/1") == CURLE_OK;
  if (ok && (!user.empty() || !pass.empty())) {
    ok = curl_easy_setopt(h, CURLOPT_HTTPAUTH, auth_schemes()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str()) == CURLE_OK;
  }
  if (ok && verify == "0") {
    ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  if (ok && !ca_file.empty()) {
    ok = curl_easy_setopt(h, CURLOPT_CAINFO, std::string(ca_file).c_str()) == CURLE_OK;
  }
  if (!ok) {
    log_failure(call, url, "libcurl refused an option");
    answer.result = CANTLE_E_TRANSFER;
    return answer;
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
      answer.result = CANTLE_E_UNREACHABLE;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      // Reached but silent is not the same as not reached: the connect time stays 0 and no
      // request byte is sent until the connection stands.
      curl_off_t connected_us = 0;
      long request_bytes = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_us);
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
      answer.result = connected_us > 0 || request_bytes > 0 ? CANTLE_E_TIMEOUT : CANTLE_E_UNREACHABLE;
    } else if (is_tls_error(code)) {
      answer.result = CANTLE_E_TLS;
    } else if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      answer.result = CANTLE_E_BAD_ANSWER;
    } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
      answer.result = CANTLE_E_ARGUMENT;
    } else {
      answer.result = CANTLE_E_TRANSFER;
    }
    log_failure(call, url, body.too_large ? "answer larger than the limit" : why);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  switch (status) {
    case 200:
      answer.result = CANTLE_OK;
      answer.body = std::move(body.text);
      return answer;
    case 401:
    case 403: answer.result = CANTLE_E_LOGIN; break;
    case 404: answer.result = CANTLE_E_NOT_FOUND; break;
    case 400: answer.result = CANTLE_E_BAD_REQUEST; break;
    default: answer.result = CANTLE_E_HTTP; break;
  }
  log_failure(call, url, "HTTP status " + std::to_string(status));
  return answer;
}

}  // namespace cantle
