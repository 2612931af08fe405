// The control protocol between devsim-host (the simulator as a Linux service for test programs
// that cannot embed it, such as the Windows test programs under wine) and the remote form of
// DeviceSim. One request per line, one reply per line, '\n'-terminated; bytes travel as hex.
//
//   start <config JSON, one line>       ok <id> <address> rtsp=<p> http=<p> update=<p> upgrade=<p>
//   stop <id>                           ok
//   ports <id>                          ok rtsp=<p> http=<p> update=<p> upgrade=<p>
//   fault <id> <name> [<value hex>]     ok          (set_fault)
//   clear-fault <id> <name>             ok
//   journal <id>                        ok <n>, then n lines: <service> <connection> <bytes hex> <note hex>
//   clear-journal <id>                  ok
//   firmware <id>                       ok <n>, then n lines: <service> <mode> <bytes hex> <path hex>
//   state <id>                          ok <boots> <rebooting 0|1> <firmware_version> <rtsp setting> <http setting>
//   wait-change <id> <mark> <ms>        ok <mark> | timeout <mark>   (waits until the mark differs)
//   shutdown                            ok, then the host stops every device and exits
// Any request can be answered "error <text>". The devices a connection started stop when it
// closes. The mark is an opaque text that changes with every journal entry, stored firmware,
// state change and reboot step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <devsim/device_sim.h>

namespace devsim::wire {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + 1);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  // An empty field still takes a place among the words of a line.
  return out.empty() ? "-" : out;
}

inline std::optional<std::string> from_hex(std::string_view text) {
  if (text == "-") return std::string();
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The words of a line, split at single spaces.
inline std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    out.emplace_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return out;
    start = space + 1;
  }
}

inline std::optional<Service> service_of(std::string_view name) {
  for (Service s : {Service::Rtsp, Service::Http, Service::Update, Service::Upgrade})
    if (name == service_name(s)) return s;
  return std::nullopt;
}

}  // namespace devsim::wire
