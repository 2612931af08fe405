/*
 * Turns address text into numeric IPv4 ranges, tries addresses for devices and reports what
 * answered. parse_range fills a range, and expand flattens ranges into a sorted list that scan can
 * take. In scan a connect probe decides whether an address is asked over CGI at all; the counters
 * and the found list are shared by the workers and changed under one mutex. The socket layer is
 * started before the first probe and stopped after the last. scan_csv and scan_json format the
 * finished ScanResult.
 */
#include "site/scan.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <cantle.h>
#include "platform/socket_layer.h"
#include "platform/stream_socket.h"
#include "site/csv.h"
#include "site/device_info.h"
#include "site/event_queue.h"
#include "site/parallel.h"

namespace site {

namespace {

// Four decimal parts of 0 to 255 joined by dots, nothing else.
std::optional<std::uint32_t> strict_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::size_t digits = static_cast<std::size_t>(end - text.data());
    // from_chars for an unsigned takes no sign or leading space, and the digit limit turns down
    // 0010, whose value alone would pass.
    if (ec != std::errc() || digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool parse_range(std::string_view text, AddressRange& range, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "\"" + std::string(text) + "\": " + why;
    return false;
  };
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto base = strict_ipv4(trimmed(text.substr(0, slash)));
    const std::string bits_text = trimmed(text.substr(slash + 1));
    unsigned bits = 0;
    const auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
    if (!base) return fail("not an IPv4 address before the '/'");
    if (ec != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty() || bits > 32)
      return fail("the prefix length after the '/' must be 0 to 32");
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    range.first = *base & mask;
    range.last = range.first | ~mask;
    if (bits <= 30) {
      ++range.first;
      --range.last;
    }
    return true;
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto first = strict_ipv4(trimmed(text.substr(0, dash)));
    const auto last = strict_ipv4(trimmed(text.substr(dash + 1)));
    if (!first || !last) return fail("a range is two IPv4 addresses joined by '-' (10.1.2.10-10.1.2.60)");
    if (*last < *first) return fail("the range ends before it begins");
    range = {*first, *last};
    return true;
  }
  const auto one = strict_ipv4(trimmed(text));
  if (!one) return fail("not an IPv4 address, a range (10.1.2.10-10.1.2.60) or a block (10.1.2.0/24)");
  range = {*one, *one};
  return true;
}

std::uint64_t address_count(const std::vector<AddressRange>& ranges) {
  // Overlapping ranges count their common addresses once.
  std::vector<AddressRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t count = 0;
  std::uint64_t next = 0;  // the first address not counted yet
  for (const AddressRange& r : sorted) {
    // Skips what earlier ranges covered. With 1-10 and 5-12 the first adds 10 and sets next to 11,
    // then the second adds only 11 and 12, giving 12.
    const std::uint64_t from = std::max<std::uint64_t>(r.first, next);
    if (from <= r.last) {
      count += r.last - from + 1;
      next = static_cast<std::uint64_t>(r.last) + 1;
    }
  }
  return count;
}

std::vector<std::uint32_t> expand(const std::vector<AddressRange>& ranges) {
  std::vector<std::uint32_t> all;
  all.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(address_count(ranges), 1u << 24)));
  for (const AddressRange& r : ranges)
    for (std::uint64_t a = r.first; a <= r.last; ++a) all.push_back(static_cast<std::uint32_t>(a));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

ScanResult scan(const std::vector<std::uint32_t>& addresses, ScanOptions options, Events* events,
                const std::atomic<bool>* stop) {
  ScanResult result;
  std::uint16_t version = 0;
  const bool layer = platform::SocketLayer::start(platform::SocketLayer::kHighestVersion, &version) == 0;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, ScanEntry>> found;
  std::size_t done = 0;
  const auto port = static_cast<std::uint16_t>(options.port);
  for_each_index(
      addresses.size(), options.parallel,
      [&](std::size_t i) {
        const std::uint32_t address = addresses[i];
        // Only an address that takes a connection within the bound is asked over CGI.
        platform::StreamSocket probe;
        const bool answered = probe.create() == 0 && probe.connect({address, port}, options.connect_timeout) == 0;
        probe.close();
        ScanEntry entry;
        bool device = false, other = false;
        if (answered) {
          entry.address = dotted(address);
          entry.url = "http://" + entry.address + ":" + std::to_string(options.port) + "/";
          // A positive result means a device: 1 is stored as type 1, anything higher as type 2. A
          // refused login still counts as a device, with device_type left at 0; the remaining
          // results count as other.
          const int r = CGI1_CheckDeviceType(entry.url.c_str(), options.user.c_str(), options.password.c_str());
          entry.type_result = r;
          if (r > 0) {
            device = true;
            entry.device_type = r == 1 ? 1 : 2;
            if (query_firmware(entry.url, options.user, options.password, entry.device_type, entry.firmware_text) > 0)
              entry.firmware_version = firmware_number(entry.firmware_text);
            query_mac(entry.url, options.user, options.password, entry.device_type, entry.mac);
          } else if (r == CANTLE_E_LOGIN) {
            device = true;
            entry.login_refused = true;
          } else {
            other = true;
          }
        }
        // The network calls above run without the lock, so a slow address does not hold up the
        // others. Counting and posting share it, so progress is posted with done rising by one
        // each time.
        std::lock_guard lock(mutex);
        ++done;
        // Each finished address lands in exactly one of no_answer, other or found, so the three
        // add up to done.
        if (!answered) ++result.no_answer;
        if (other) ++result.other;
        if (device) {
          // The event must be built before the next line moves entry's strings away. The progress
          // post comes after both, so its device count includes this one.
          if (events) events->post(DeviceFound{entry});
          found.emplace_back(address, std::move(entry));
        }
        if (events) events->post(ScanProgress{done, addresses.size(), found.size()});
      },
      [&] { return stop && stop->load(); });
  // The workers read this copy by reference, so the password is wiped only after for_each_index
  // has returned.
  wipe(options.password);
  if (layer) platform::SocketLayer::stop();
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [address, entry] : found) result.devices.push_back(std::move(entry));
  result.addresses = done;
  // A stop that comes once the last address is already being tried does not count: done then
  // equals the size. An empty list is not stopped either.
  result.stopped = done < addresses.size();
  return result;
}

std::string scan_csv(const ScanResult& result, const std::string& user, const PasswordSource& source) {
  std::string out =
      csv_row({"url", "user", "password", "address", "state", "type", "firmware", "version", "mac"}) + "\n";
  for (const ScanEntry& e : result.devices) {
    // Type 0 becomes an empty cell, but the version is tested for presence, so a version of 0
    // would still be written.
    out += csv_row({e.url, user, source.describe(), e.address, e.state(),
                    e.device_type ? std::to_string(e.device_type) : std::string(), e.firmware_text,
                    e.firmware_version ? std::to_string(*e.firmware_version) : std::string(), e.mac}) +
           "\n";
  }
  return out;
}

nlohmann::json scan_json(const ScanResult& result) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t refused = 0;
  for (const ScanEntry& e : result.devices) {
    // Adds 1 for a refused login; such devices are also part of the summary's devices count.
    refused += e.login_refused;
    nlohmann::json j{
        {"address", e.address},
        {"url", e.url},
        {"state", e.state()},
        {"device_type", e.device_type ? nlohmann::json(e.device_type) : nlohmann::json()},
        {"firmware_version_text", e.firmware_text.empty() ? nlohmann::json() : nlohmann::json(e.firmware_text)},
        {"firmware_version", e.firmware_version ? nlohmann::json(*e.firmware_version) : nlohmann::json()},
        {"mac", e.mac.empty() ? nlohmann::json() : nlohmann::json(e.mac)}};
    if (e.login_refused) j["code"] = e.type_result;
    list.push_back(std::move(j));
  }
  return {{"scan", true},
          {"summary",
           {{"addresses", result.addresses},
            {"devices", result.devices.size()},
            {"login_refused", refused},
            {"no_answer", result.no_answer},
            {"other", result.other}}},
          {"stopped", result.stopped},
          {"devices", list}};
}

}  // namespace site
