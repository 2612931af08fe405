// Finding the devices of a site when only its address range is known: every address of the
// ranges is tried on the web port with a short connect bound, up to `parallel` at once; an
// address that takes the connection is asked over CGI for its device type, firmware version
// and MAC text. Addresses that do not answer cost at most the connect bound each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "site/device_list.h"

namespace site {

class Events;

// Addresses first..last (host byte order). A CIDR block of /30 or wider leaves out its network
// and broadcast addresses, which no device has.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint64_t size() const { return static_cast<std::uint64_t>(last) - first + 1; }
};

// "10.1.2.10-10.1.2.60", "10.1.2.0/24" or a single "10.1.2.7"; false with a message otherwise.
bool parse_range(std::string_view text, AddressRange& range, std::string* error);

// The addresses that a scan of more than this many is refused for, unless asked for.
inline constexpr std::uint64_t kScanAddressLimit = 4096;

std::uint64_t address_count(const std::vector<AddressRange>& ranges);
// Every address of the ranges, in order, each once.
std::vector<std::uint32_t> expand(const std::vector<AddressRange>& ranges);
std::string dotted(std::uint32_t address);

struct ScanOptions {
  int port = 80;
  std::string user;
  std::string password;  // wiped by scan() when done
  int parallel = 32;
  std::chrono::milliseconds connect_timeout{500};
};

// One device that answered.
struct ScanEntry {
  std::string address;  // dotted
  std::string url;      // http://address:port/
  bool login_refused = false;
  int type_result = 0;  // CGI1_CheckDeviceType's result
  int device_type = 0;  // 1 or 2; 0 when the login was refused
  std::string firmware_text;
  std::optional<int> firmware_version;
  std::string mac;
  std::string state() const { return login_refused ? "login refused" : "ok"; }
};

struct ScanResult {
  std::vector<ScanEntry> devices;  // in address order
  std::size_t addresses = 0;       // asked (all of them unless stopped)
  std::size_t no_answer = 0;       // no connection within the bound
  std::size_t other = 0;           // took the connection but answered as no device
  bool stopped = false;
};

// Scans the addresses. Progress (ScanProgress) and each device found (DeviceFound) go to
// `events`; `stop` ends the scan early (addresses not yet tried are left out). Returns when the
// scan is done: a window calls it on a thread of its own and sets `stop` from its GUI thread.
ScanResult scan(const std::vector<std::uint32_t>& addresses, ScanOptions options, Events* events = nullptr,
                const std::atomic<bool>* stop = nullptr);

// The found devices as a device list that a batch run reads as it is: each device's URL, the
// user and the password source of the scan, and the scan's columns (address, state, type,
// firmware, version, mac) after them.
std::string scan_csv(const ScanResult& result, const std::string& user, const PasswordSource& source);
nlohmann::json scan_json(const ScanResult& result);

}  // namespace site
