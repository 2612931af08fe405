// One request of the RTSP control port as the device reads it: the request line, the header
// lines and the EXT_CMD command lines, and the key="value" lists of an Authorization header or a
// SET command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace devsim::rtsp {

struct Request {
  std::string method, uri, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> commands;  // "GET ..." / "SET ..." lines, in order
  const std::string* header(const char* name) const {
    for (const auto& h : headers)
      if (text::lower(h.first) == text::lower(name)) return &h.second;
    return nullptr;
  }
};

// Reads the head of a request (up to, not including, its blank line); false when it does not
// parse: not "METHOD URI RTSP/1.0", or a header line without a name.
bool parse_request(const std::string& head, Request& r);

// key="value", key=value, ... as in an Authorization header or a SET command.
struct Item {
  std::string key;
  std::string value;
  bool quoted = false;
};

// Reads such a list; false when it does not parse (a key without '=', an open quote, ...).
bool parse_items(std::string_view s, std::vector<Item>& out);

// A decimal number of at most 9 characters, with an optional '-'.
bool parse_int(const std::string& s, int& out);
// A port number, 1..65535, digits only.
bool parse_port(const std::string& s, int& out);
// "key.t" -> key and type letter ('\0' when untyped).
void split_type(const std::string& k, std::string& key, char& type);

}  // namespace devsim::rtsp
