/*
 * Turns the text of an RTSP request into a Request and its argument lists into Items.
 * parse_request() separates headers from command lines but leaves the commands as raw text;
 * parse_items() then splits the arguments of a SET or of an Authorization header. The number
 * parsers and split_type() work on single keys and values. All report failure by returning false
 * rather than throwing, except split_type(), which cannot fail.
 */
#include "sim/rtsp/request.h"

#include <cctype>

namespace devsim::rtsp {

bool parse_request(const std::string& head, Request& r) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    lines.push_back(head.substr(pos, e - pos));
    pos = e + 2;
  }
  if (lines.empty()) return false;
  const std::string& first = lines[0];
  auto s1 = first.find(' ');
  // Keeps npos from being incremented, which would restart the search at 0.
  auto s2 = s1 == std::string::npos ? s1 : first.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos || first.find(' ', s2 + 1) != std::string::npos) return false;
  r.method = first.substr(0, s1);
  r.uri = first.substr(s1 + 1, s2 - s1 - 1);
  r.version = first.substr(s2 + 1);
  if (r.method.empty() || r.uri.empty() || r.version != "RTSP/1.0") return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) continue;
    // Recognised by prefix before the colon search, so a colon inside a command's value does no
    // harm.
    if (l.rfind("GET ", 0) == 0 || l.rfind("SET ", 0) == 0) {
      r.commands.push_back(l);
      continue;
    }
    auto c = l.find(':');
    if (c == std::string::npos || c == 0) return false;
    std::string name = l.substr(0, c);
    if (name.find_first_of(" \t") != std::string::npos) return false;
    r.headers.emplace_back(name, text::trim(std::string_view(l).substr(c + 1)));
  }
  return true;
}

bool parse_items(std::string_view s, std::vector<Item>& out) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    if (i >= s.size()) return true;
    auto eq = s.find('=', i);
    if (eq == std::string_view::npos) return false;
    Item it;
    it.key = text::trim(s.substr(i, eq - i));
    // A key with a blank, comma or quote in it points to a missing separator or equals sign, as in
    // "a b=1".
    if (it.key.empty() || it.key.find_first_of(" \t,\"") != std::string::npos) return false;
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && s[i] == '"') {
      it.quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        // Unescapes as it copies: a backslash and a quote in the text become a plain quote in the
        // value.
        if (s[i] == '\\' && i + 1 < s.size()) {
          it.value += s[i + 1];
          i += 2;
          continue;
        }
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        it.value += s[i++];
      }
      if (!closed) return false;
      while (i < s.size() && s[i] == ' ') ++i;
      if (i < s.size() && s[i] != ',') return false;
    } else {
      auto c = s.find(',', i);
      if (c == std::string_view::npos) c = s.size();
      it.value = text::trim(s.substr(i, c - i));
      i = c;
    }
    out.push_back(std::move(it));
  }
}

bool parse_int(const std::string& s, int& out) {
  // Nine characters, a minus sign included, always fit an int, so std::stoi cannot throw.
  if (s.empty() || s.size() > 9) return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  out = std::stoi(s);
  return true;
}

bool parse_port(const std::string& s, int& out) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::stoi(s);
  // Zero and values such as 65536 are refused only here, after out has been written.
  return out >= 1 && out <= 65535;
}

// "key.t" → key and type letter ('\0' when untyped).
void split_type(const std::string& k, std::string& key, char& type) {
  type = 0;
  key = k;
  // Only a dot in the next-to-last place counts: "a.bc" stays whole with type 0.
  if (k.size() > 2 && k[k.size() - 2] == '.') {
    type = k.back();
    key = k.substr(0, k.size() - 2);
  }
}

}  // namespace devsim::rtsp
