// The query over WinHTTP (the Windows builds). The login is answered by this library with an
// Authorization header of its own, never by WinHTTP's authentication (whose Digest does not
// work everywhere WinHTTP runs).
#include "cantle/transport.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <cantle.h>
#include "crypto/http_digest.h"
#include "platform/wide_text.h"

namespace cantle {
namespace {

using Clock = std::chrono::steady_clock;
using platform::widen;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() { close(); }
  void close() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

bool is_tls_error(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return true;
    default: return false;
  }
}

// ---- the certificates of CANTLE_CA_FILE ----

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// A memory store with every certificate of a PEM file; nothing when the file cannot be read or
// holds no certificate.
Store load_ca_file(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return nullptr;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int count = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t body = at + kBegin.size();
    const std::size_t end = pem.find(kEnd, body);
    if (end == std::string::npos) break;
    const std::string base64 = pem.substr(body, end - body);
    DWORD size = 0;
    if (CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr, &size,
                             nullptr, nullptr) &&
        size > 0) {
      std::string der(size, '\0');
      if (CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           size, CERT_STORE_ADD_ALWAYS, nullptr))
        ++count;
    }
    at = end + kEnd.size();
  }
  return count > 0 ? std::move(store) : nullptr;
}

// Whether the server's certificate chains to a certificate of `trusted`: the chain is built with
// the file's certificates beside the system's, every link must hold (signatures, times, uses),
// and one certificate of the chain must be the file's. A root the system does not know is no
// fault here: the file's certificates are the ones trusted.
bool chains_to(PCCERT_CONTEXT server, HCERTSTORE trusted) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, trusted, &para, 0, nullptr, &chain) || chain == nullptr)
    return false;
  constexpr DWORD kAllowed =
      CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  bool ok = (chain->TrustStatus.dwErrorStatus & ~kAllowed) == 0 && chain->cChain > 0;
  bool anchored = false;
  if (ok) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement && !anchored; ++i) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                        simple->rgpElement[i]->pCertContext, nullptr);
      if (found) {
        anchored = true;
        CertFreeCertificateContext(found);
      }
    }
  }
  CertFreeCertificateChain(chain);
  return ok && anchored;
}

// Where a WinHTTP call failed: what the error means depends on how far the exchange had come.
enum class Step { Send, Receive, Read };

int32_t error_result(DWORD error, Step step, bool connected) {
  if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return CANTLE_E_UNREACHABLE;
  if (error == ERROR_WINHTTP_TIMEOUT) {
    // Sending begins with making the connection: a time-out before the connection stands is one
    // of reaching the device. Once connected, the device was reached and did not answer in time.
    return step == Step::Send && !connected ? CANTLE_E_UNREACHABLE : CANTLE_E_TIMEOUT;
  }
  if (is_tls_error(error)) return CANTLE_E_TLS;
  if (error == ERROR_WINHTTP_INVALID_URL || error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return CANTLE_E_ARGUMENT;
  return CANTLE_E_TRANSFER;
}

std::string describe(DWORD error) { return "WinHTTP error " + std::to_string(error); }

// The milliseconds left until `deadline`, at least 1 (WinHTTP reads 0 as "no time-out").
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
}

bool set_dword(HINTERNET h, DWORD option, DWORD value) {
  return WinHttpSetOption(h, option, &value, sizeof value) != FALSE;
}

// The state one request shares with WinHTTP's callback. The session is asynchronous: each step
// is started, and its end is waited for with the query's deadline as the bound, because not every
// WinHTTP keeps to its own receive time-out while a device stays silent. A request given up on is
// closed and left to end in WinHTTP's own time, so whatever WinHTTP may still write (the read
// buffer, the results) lives here, and goes when both the caller and the handle are done with it.
struct Pending {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> owners{2};          // the caller and the request handle
  std::atomic<bool> connected{false};  // a connection stands (made now, or kept from before)
  DWORD completed = 0;                 // the status that ended the last step
  DWORD error = 0;                     // its error, for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;                     // bytes read, for WINHTTP_CALLBACK_STATUS_READ_COMPLETE
  HCERTSTORE trusted = nullptr;        // https with CANTLE_CA_FILE: the file's certificates
  std::atomic<bool> refused{false};    // the server's certificate did not chain to them
  char chunk[8192];

  void release() {
    if (owners.fetch_sub(1) == 1) {
      if (done != nullptr) CloseHandle(done);
      delete this;
    }
  }
};

bool server_trusted(HINTERNET request, HCERTSTORE trusted) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || cert == nullptr) return false;
  const bool ok = chains_to(cert, trusted);
  CertFreeCertificateContext(cert);
  return ok;
}

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (p == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: p->connected.store(true); break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      p->connected.store(true);
      // The handshake is done and nothing is sent yet: the place to refuse a certificate that
      // does not chain to the CA file, by closing the request before a byte of it leaves.
      if (p->trusted != nullptr && !server_trusted(request, p->trusted)) {
        p->refused.store(true);
        WinHttpCloseHandle(request);
        SetEvent(p->done);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      p->completed = status;
      SetEvent(p->done);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      p->completed = status;
      SetEvent(p->done);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      p->completed = status;
      SetEvent(p->done);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      SetEvent(p->done);  // ends a wait on a request closed under it
      p->release();
      break;
    default: break;
  }
}

// One exchange: a request sent, its status, its answer body read (up to the limit).
struct Exchange {
  int32_t failure = 0;  // 0, or the CANTLE_E_ code of a failed exchange
  std::string why;      // what failed, for the diagnostic line
  DWORD status = 0;
  std::string body;
  std::wstring challenges;  // the WWW-Authenticate header of a 401, when there is one
};

class Request {
 public:
  // `trusted`: the certificates of CANTLE_CA_FILE (https with a CA file only), else null.
  Request(HINTERNET connection, const Target& target, const Settings& settings, Clock::time_point deadline,
          HCERTSTORE trusted)
      : connection_(connection), target_(target), settings_(settings), deadline_(deadline), trusted_(trusted) {}

  // Sends the GET with the given extra header lines ("Name: value\r\n" each, or empty) and reads
  // the answer.
  Exchange run(const std::wstring& headers) {
    Exchange x;
    const std::wstring path = widen(target_.path);
    // The target is sent as it is: the query is escaped already, and the digest signs it.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target_.https) flags |= WINHTTP_FLAG_SECURE;
    Handle request(WinHttpOpenRequest(connection_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
      fail(x, GetLastError(), Step::Send, false);
      return x;
    }
    auto* pending = new Pending;
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending);
    constexpr DWORD kNotes = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                             WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (pending->done == nullptr ||
        !WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context), sizeof context) ||
        WinHttpSetStatusCallback(request.h, on_status, kNotes, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      fail(x, GetLastError(), Step::Send, false);
      pending->owners.store(1);  // the handle will not tell when it closes
      pending->release();
      return x;
    }
    if (target_.https && settings_.verify_tls) pending->trusted = trusted_;
    pending_ = pending;
    exchange(request.h, headers, x);
    pending_ = nullptr;
    if (pending->refused.load()) request.h = nullptr;  // closed by the callback
    request.close();                                   // closing it tells the callback, which lets go of its share
    pending->release();
    return x;
  }

 private:
  // Waits for the end of the step just started; false when the query's time is up first.
  bool wait(Exchange& x) const {
    if (WaitForSingleObject(pending_->done, static_cast<DWORD>(remaining_ms(deadline_))) == WAIT_OBJECT_0) return true;
    const bool connected = pending_->connected.load();
    x.failure = connected ? CANTLE_E_TIMEOUT : CANTLE_E_UNREACHABLE;
    x.why = connected ? "no complete answer in time" : "no connection in time";
    x.body.clear();
    return false;
  }
  // Whether the step ended well; else the failure is noted.
  bool ended_well(Exchange& x, Step step) const {
    if (pending_->completed != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return true;
    fail(x, pending_->error, step, pending_->connected.load());
    return false;
  }

  void exchange(HINTERNET request, const std::wstring& headers, Exchange& x) {
    // No redirects, cookies or automatic logins: one request, answered as it comes. No kept-alive
    // connection either: a query is one exchange (two with the login), and a pooled connection
    // would keep a thread of the library's alive long after the query has returned.
    set_dword(request, WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE);
    set_dword(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
    const int left = remaining_ms(deadline_);
    const int connect_ms = std::min(static_cast<int>(settings_.connect_timeout_ms), left);
    if (!WinHttpSetTimeouts(request, connect_ms, connect_ms, left, left))
      return fail(x, GetLastError(), Step::Send, false);

    if (target_.https) {
      // Without verifying, any certificate is taken. With a CA file, the system's verdict on the
      // issuer is set aside and the chain is checked against the file once the handshake is done
      // (on_status, before the request is sent); the name and the validity dates are still
      // checked by WinHTTP.
      DWORD ignore = 0;
      if (!settings_.verify_tls)
        ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                 SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      else if (trusted_ != nullptr) ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (ignore != 0 && !set_dword(request, WINHTTP_OPTION_SECURITY_FLAGS, ignore))
        return fail(x, GetLastError(), Step::Send, false);
    }

    const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
    const DWORD extra_length = headers.empty() ? 0 : static_cast<DWORD>(-1L);
    if (!WinHttpSendRequest(request, extra, extra_length, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(pending_)))
      return fail(x, GetLastError(), Step::Send, false);
    if (!wait(x)) return;
    if (pending_->refused.load()) {
      x.failure = CANTLE_E_TLS;
      x.why = "the server's certificate does not chain to a certificate of CANTLE_CA_FILE";
      return;
    }
    if (!ended_well(x, Step::Send)) return;
    if (!WinHttpReceiveResponse(request, nullptr)) return fail(x, GetLastError(), Step::Receive, true);
    if (!wait(x) || !ended_well(x, Step::Receive)) return;

    DWORD size = sizeof x.status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &x.status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(x, GetLastError(), Step::Receive, true);
    if (x.status == 401) x.challenges = challenges(request);
    if (x.status != 200) return;  // the body of a refusal is of no use
    read_body(request, x);
  }

  static void fail(Exchange& x, DWORD error, Step step, bool connected) {
    x.failure = error_result(error, step, connected);
    x.why = describe(error);
  }

  // Every WWW-Authenticate header of the answer, one per line.
  static std::wstring challenges(HINTERNET request) {
    std::wstring all;
    for (DWORD index = 0;;) {
      const DWORD before = index;
      DWORD bytes = 0;
      WinHttpQueryHeaders(request, WINHTTP_QUERY_WWW_AUTHENTICATE, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                          &index);
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) break;
      std::wstring value(bytes / sizeof(wchar_t), L'\0');
      index = before;
      if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_WWW_AUTHENTICATE, WINHTTP_HEADER_NAME_BY_INDEX, value.data(),
                               &bytes, &index))
        break;
      value.resize(bytes / sizeof(wchar_t));
      all += value;
      all += L'\n';
      if (index == before) break;
    }
    return all;
  }

  void read_body(HINTERNET request, Exchange& x) {
    while (true) {
      if (!WinHttpReadData(request, pending_->chunk, sizeof pending_->chunk, nullptr))
        return fail(x, GetLastError(), Step::Read, true);
      if (!wait(x) || !ended_well(x, Step::Read)) return;
      const DWORD got = pending_->bytes;
      if (got == 0) return;
      if (got > kMaxAnswerBytes - x.body.size()) {
        x.failure = CANTLE_E_BAD_ANSWER;
        x.why = "answer larger than the limit";
        x.body.clear();
        return;
      }
      x.body.append(pending_->chunk, got);
    }
  }

  HINTERNET connection_;
  const Target& target_;
  const Settings& settings_;
  Clock::time_point deadline_;
  HCERTSTORE trusted_;
  Pending* pending_ = nullptr;  // during an exchange
};

// Header text crosses WinHTTP as UTF-16 one byte to one character, so that every byte of a name or
// a realm goes out and comes back as it was.
std::wstring header_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}
std::string header_narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out += static_cast<char>(c & 0xff);
  return out;
}

// The Authorization header value answering the challenges of a 401: Digest when offered in a
// form this library answers (preferred; of several, the first the server lists), else Basic
// when offered; empty when neither is allowed by the setting or offered.
std::string answer_to(const std::string& challenges, const std::string& user, const std::string& password,
                      const std::string& uri, AuthChoice choice) {
  const std::vector<crypto::AuthChallenge> offered = crypto::parse_challenges(challenges);
  if (choice != AuthChoice::Basic) {
    if (const crypto::AuthChallenge* digest = crypto::preferred_digest(offered))
      return crypto::digest_authorization(*digest, user, password, "GET", uri, crypto::new_cnonce());
  }
  if (choice != AuthChoice::Digest) {
    for (const crypto::AuthChallenge& c : offered)
      if (c.is("Basic")) return crypto::basic_authorization(user, password);
  }
  return {};
}

}  // namespace

// WinHTTP needs no start-up of its own.
bool transport_ready() { return true; }

Answer fetch(const char* call, const Target& target, const char* id, const char* password, const Settings& settings) {
  Answer answer;
  const std::string user = id ? id : "";
  const std::string pass = password ? password : "";
  const std::string url = target.url();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings.timeout_ms);
  // The device is talked to directly, never through a proxy.
  Handle session(WinHttpOpen(L"cantle/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC));
  Handle connection;
  if (session) connection.h = WinHttpConnect(session.h, widen(target.host).c_str(), target.port, 0);
  if (!connection) {
    const DWORD error = GetLastError();
    answer.result = error_result(error, Step::Send, false);
    log_failure(call, url, describe(error));
    return answer;
  }

  Store trusted;
  if (target.https && settings.verify_tls && !settings.ca_file.empty()) {
    trusted = load_ca_file(settings.ca_file);
    if (!trusted) {
      answer.result = CANTLE_E_TLS;
      log_failure(call, url, "no certificate could be read from CANTLE_CA_FILE");
      return answer;
    }
  }
  Request request(connection.h, target, settings, deadline, trusted.get());
  Exchange x = request.run({});
  // A login is answered once; a second refusal is the device's verdict on the id or password.
  // Without an id or a password there is nothing to answer with.
  if (x.failure == 0 && x.status == 401 && (!user.empty() || !pass.empty())) {
    const std::string authorization = answer_to(header_narrow(x.challenges), user, pass, target.path, settings.auth);
    if (!authorization.empty()) x = request.run(header_wide("Authorization: " + authorization + "\r\n"));
  }
  if (x.failure != 0) {
    answer.result = x.failure;
    log_failure(call, url, x.why);
    return answer;
  }
  answer.result = status_result(static_cast<long>(x.status));
  if (answer.result == CANTLE_OK) {
    answer.body = x.body;
    return answer;
  }
  log_failure(call, url, "HTTP status " + std::to_string(x.status));
  return answer;
}

}  // namespace cantle
