// JSON as fwupdate writes it. Device texts are whatever bytes the device sent: a text in a
// legacy code page (a Korean device's CP949 comment) is no UTF-8, which the JSON writer would
// refuse with an exception. Such bytes become U+FFFD instead; UTF-8 texts stay as sent.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace site {

// `indent` as for nlohmann::json::dump: -1 one line, N pretty-printed with N blanks.
inline std::string json_text(const nlohmann::json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace site
