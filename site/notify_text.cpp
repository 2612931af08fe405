/*
 * Splits a notification text from left to right into fields and reads a verdict from the result;
 * neither step keeps any state.
 */
#include "site/notify_text.h"

#include <charconv>

namespace site {

NotifyText parse_notify_text(std::string_view text) {
  NotifyText out;
  while (!text.empty()) {
    const std::size_t eq = text.find('=');
    const std::size_t amp = text.find('&');
    if (eq == std::string_view::npos || (amp != std::string_view::npos && amp < eq)) {
      // A field without a value: skip it.
      if (amp == std::string_view::npos) break;
      text.remove_prefix(amp + 1);
      continue;
    }
    const std::string_view key = text.substr(0, eq);
    // Tested before the value is cut at '&', so "comment=a&b" gives "a&b" and ends the pass.
    if (key == "comment") {
      out.comment = std::string(text.substr(eq + 1));
      break;
    }
    const std::string_view value =
        amp == std::string_view::npos ? text.substr(eq + 1) : text.substr(eq + 1, amp - eq - 1);
    if (key == "action") {
      out.action = std::string(value);
    } else if (key == "status") {
      out.status = std::string(value);
    } else if (key == "data") {
      long n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number that fits a long: "630" sets 630, while "12x", an empty
      // or an overflowing value leaves data as it was.
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) out.data = n;
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

Verdict verdict_of(const NotifyText& t) {
  // Comes first, so a failure counts whatever the action is.
  if (t.status == "fail") return Verdict::Failure;
  if (t.action == "firm" && t.status == "ok") return Verdict::Success;
  return Verdict::None;
}

}  // namespace site
