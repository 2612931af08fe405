// The query over libcurl (every build but Windows).
#include "cantle/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <cantle.h>

namespace cantle {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The logins libcurl may answer with. Credentials go out only in answer to a challenge that
// offers an allowed scheme: with more than one scheme libcurl asks first; Digest cannot go out
// unasked (it needs the server's nonce); Basic alone would be sent with the first request, so
// CURLAUTH_ONLY makes libcurl ask first for it too.
unsigned long auth_schemes(AuthChoice auth) {
  switch (auth) {
    case AuthChoice::Digest: return CURLAUTH_DIGEST;
    case AuthChoice::Basic: return CURLAUTH_BASIC | CURLAUTH_ONLY;
    case AuthChoice::Any: break;
  }
  return CURLAUTH_DIGEST | CURLAUTH_BASIC;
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
bool transport_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

Answer fetch(const char* call, const Target& target, const char* id, const char* password, const Settings& settings) {
  Answer answer;
  // The request URL is handed to libcurl whole, as text: setting the path or the query as parts
  // would let libcurl re-encode them (it rewrites "%2A" as "%2a" on the request line but not in
  // the digest's uri, and the device then refuses the login).
  const std::string url = target.url();
  if (!transport_ready()) {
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
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings.timeout_ms) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, "cantle/1") == CURLE_OK;
  if (ok && (!user.empty() || !pass.empty())) {
    ok = curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(auth_schemes(settings.auth))) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str()) == CURLE_OK;
  }
  if (ok && !settings.verify_tls) {
    ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  if (ok && !settings.ca_file.empty()) {
    ok = curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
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
  answer.result = status_result(status);
  if (answer.result == CANTLE_OK) {
    answer.body = std::move(body.text);
    return answer;
  }
  log_failure(call, url, "HTTP status " + std::to_string(status));
  return answer;
}

}  // namespace cantle
