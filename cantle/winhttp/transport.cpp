// The query over WinHTTP (the Windows builds). The login is answered by this library with an
// Authorization header of its own, never by WinHTTP's authentication (whose Digest does not
// work everywhere WinHTTP runs).
#include "cantle/transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <cantle.h>
#include "platform/win32/wide_text.h"

namespace cantle {
namespace {

using Clock = std::chrono::steady_clock;
using platform::win32::widen;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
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

// Where a WinHTTP call failed: what the error means depends on how far the exchange had come.
enum class Step { Send, Receive, Read };

int32_t error_result(DWORD error, Step step) {
  if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return CANTLE_E_UNREACHABLE;
  if (error == ERROR_WINHTTP_TIMEOUT) {
    // Sending begins with making the connection: a request of a few hundred bytes on a fresh
    // connection does not wait for room to send, so a time-out there is one of reaching the
    // device. Once the request is out, the device was reached and did not answer in time.
    return step == Step::Send ? CANTLE_E_UNREACHABLE : CANTLE_E_TIMEOUT;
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
  Request(HINTERNET connection, const Target& target, const Settings& settings, Clock::time_point deadline)
      : connection_(connection), target_(target), settings_(settings), deadline_(deadline) {}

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
    if (!request) return fail(x, GetLastError(), Step::Send);
    // No redirects, cookies or automatic logins: one request, answered as it comes.
    set_dword(request.h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES);
    set_dword(request.h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
    const DWORD left = static_cast<DWORD>(remaining_ms(deadline_));
    if (!WinHttpSetTimeouts(request.h, std::min<int>(settings_.connect_timeout_ms, left),
                            std::min<int>(settings_.connect_timeout_ms, left), left, left))
      return fail(x, GetLastError(), Step::Send);

    const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
    const DWORD extra_length = headers.empty() ? 0 : static_cast<DWORD>(-1L);
    if (!WinHttpSendRequest(request.h, extra, extra_length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return fail(x, GetLastError(), Step::Send);
    set_dword(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(remaining_ms(deadline_)));
    if (!WinHttpReceiveResponse(request.h, nullptr)) return fail(x, GetLastError(), Step::Receive);

    DWORD size = sizeof x.status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &x.status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(x, GetLastError(), Step::Receive);
    if (x.status == 401) x.challenges = challenges(request.h);
    if (x.status != 200) return x;  // the body of a refusal is of no use
    return read_body(request.h, x);
  }

 private:
  static Exchange& fail(Exchange& x, DWORD error, Step step) {
    x.failure = error_result(error, step);
    x.why = describe(error);
    return x;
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

  Exchange& read_body(HINTERNET request, Exchange& x) {
    char chunk[8192];
    while (true) {
      set_dword(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(remaining_ms(deadline_)));
      DWORD got = 0;
      if (!WinHttpReadData(request, chunk, sizeof chunk, &got)) return fail(x, GetLastError(), Step::Read);
      if (got == 0) return x;
      if (got > kMaxAnswerBytes - x.body.size()) {
        x.failure = CANTLE_E_BAD_ANSWER;
        x.why = "answer larger than the limit";
        x.body.clear();
        return x;
      }
      x.body.append(chunk, got);
      if (Clock::now() >= deadline_) {
        x.failure = CANTLE_E_TIMEOUT;
        x.why = "answer not complete in time";
        x.body.clear();
        return x;
      }
    }
  }

  HINTERNET connection_;
  const Target& target_;
  const Settings& settings_;
  Clock::time_point deadline_;
};

}  // namespace

// WinHTTP needs no start-up of its own.
bool transport_ready() { return true; }

Answer fetch(const char* call, const Target& target, const char* id, const char* password, const Settings& settings) {
  (void)id;
  (void)password;
  Answer answer;
  const std::string url = target.url();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings.timeout_ms);
  // The device is talked to directly, never through a proxy.
  Handle session(
      WinHttpOpen(L"cantle/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  Handle connection;
  if (session) connection.h = WinHttpConnect(session.h, widen(target.host).c_str(), target.port, 0);
  if (!connection) {
    const DWORD error = GetLastError();
    answer.result = error_result(error, Step::Send);
    log_failure(call, url, describe(error));
    return answer;
  }

  Request request(connection.h, target, settings, deadline);
  const Exchange x = request.run({});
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
