// The exports of the library (libcantle.so, cantle.dll): CGI queries to a device's web server.
#include <cantle.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cantle/answer.h"
#include "cantle/query.h"
#include "cantle/transport.h"

namespace {

using cantle::Answer;
using cantle::QueryPair;

bool is_text(const char* p) { return p != nullptr && *p != '\0'; }

// The answer body as text: a NUL byte inside it would cut the value that the caller reads.
bool clean_text(const std::string& body) { return body.find('\0') == std::string::npos; }

Answer run(const char* call, const char* url, const char* id, const char* password,
           const std::vector<QueryPair>& query) {
  Answer a;
  if (!cantle::transport_ready()) {
    cantle::log_failure(call, {}, "the transport could not start");
    a.result = CANTLE_E_TRANSFER;
    return a;
  }
  const std::optional<cantle::Target> target = cantle::request_target(url ? url : "", query);
  if (!target) {
    // The URL text is not logged: a malformed one may hold a password.
    cantle::log_failure(call, {}, "not an http or https URL of a device");
    a.result = CANTLE_E_ARGUMENT;
    return a;
  }
  a = cantle::fetch(call, *target, id, password, cantle::read_settings());
  if (a.result == CANTLE_OK && !clean_text(a.body)) {
    a.result = CANTLE_E_BAD_ANSWER;
    a.body.clear();
  }
  return a;
}

int32_t get_param(const char* call, const char* url, const char* id, const char* password, const char* name,
                  char* buffer, int32_t buffer_size) {
  cantle::clear_out(buffer, buffer_size);
  if (buffer == nullptr || buffer_size < 1 || !is_text(name)) return CANTLE_E_ARGUMENT;
  const Answer a = run(call, url, id, password, {{"action", "get"}, {"name", name}});
  if (a.result != CANTLE_OK) return a.result;
  const auto value = cantle::find_keyword(a.body, name);
  if (!value) return CANTLE_E_BAD_ANSWER;
  return cantle::copy_out(*value, buffer, buffer_size);
}

template <typename F>
int32_t guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return CANTLE_E_TRANSFER;
  }
}

}  // namespace

extern "C" {

CANTLE_API int32_t CANTLE_CALL CGI1_CheckDeviceType(const char* url, const char* id, const char* password) {
  return guarded([&]() -> int32_t {
    const Answer a = run("CGI1_CheckDeviceType", url, id, password, {{"action", "type"}});
    if (a.result != CANTLE_OK) return a.result;
    const auto value = cantle::find_keyword(a.body, "type");
    if (!value || value->empty()) return CANTLE_E_BAD_ANSWER;
    int32_t type = 0;
    const char* end = value->data() + value->size();
    const auto [p, ec] = std::from_chars(value->data(), end, type);
    if (ec != std::errc{} || p != end || type < 1) return CANTLE_E_BAD_ANSWER;
    return type;
  });
}

CANTLE_API int32_t CANTLE_CALL CGI1_GetParamOne(const char* url, const char* id, const char* password, const char* name,
                                                char* buffer, int32_t buffer_size) {
  return guarded([&] { return get_param("CGI1_GetParamOne", url, id, password, name, buffer, buffer_size); });
}

CANTLE_API int32_t CANTLE_CALL CGI1_GetParamKwcOne(const char* url, const char* id, const char* password,
                                                   const char* name, char* buffer, int32_t buffer_size) {
  return guarded([&] { return get_param("CGI1_GetParamKwcOne", url, id, password, name, buffer, buffer_size); });
}

CANTLE_API int32_t CANTLE_CALL CGI1_GetParamKwc(const char* url, const char* id, const char* password,
                                                const char* query, char* buffer, int32_t buffer_size) {
  return guarded([&]() -> int32_t {
    cantle::clear_out(buffer, buffer_size);
    if (buffer == nullptr || buffer_size < 1 || !is_text(query)) return CANTLE_E_ARGUMENT;
    const std::vector<QueryPair> pairs = cantle::split_query(query);
    if (pairs.empty()) return CANTLE_E_ARGUMENT;
    const Answer a = run("CGI1_GetParamKwc", url, id, password, pairs);
    if (a.result != CANTLE_OK) return a.result;
    return cantle::copy_out(a.body, buffer, buffer_size);
  });
}

CANTLE_API int32_t CANTLE_CALL CGI1_GetKeyword(const char* text, const char* key, char* buffer, int32_t buffer_size) {
  return guarded([&]() -> int32_t {
    cantle::clear_out(buffer, buffer_size);
    if (text == nullptr || !is_text(key) || buffer == nullptr || buffer_size < 1) return CANTLE_E_ARGUMENT;
    const auto value = cantle::find_keyword(text, key);
    if (!value) return CANTLE_E_NOT_FOUND;
    return cantle::copy_out(*value, buffer, buffer_size);
  });
}

}  // extern "C"
