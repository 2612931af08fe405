#include "sim/host/host_session.h"

#include <charconv>
#include <chrono>

#include "sim/wire/control.h"

namespace devsim {
namespace {

constexpr Service kServices[] = {Service::Rtsp, Service::Http, Service::Update, Service::Upgrade};
// No single wait of a client holds the connection longer than this.
constexpr int kLongestWaitMs = 600000;

std::string ports_text(const DeviceSim& device) {
  std::string out;
  for (Service s : kServices) {
    out += out.empty() ? "" : " ";
    out += std::string(service_name(s)) + "=" + std::to_string(device.port(s));
  }
  return out;
}

std::optional<int> number(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string error(const std::string& text) { return "error " + text + "\n"; }

}  // namespace

std::string change_mark(const DeviceSim& device) {
  const DeviceState state = device.state();
  std::string mark = std::to_string(device.journal().size()) + "." + std::to_string(device.firmware().size()) + "." +
                     std::to_string(state.boots) + "." + (state.rebooting ? "1" : "0") + "." +
                     std::to_string(state.firmware_version);
  for (Service s : kServices) mark += "." + std::to_string(device.port(s));
  return mark;
}

DeviceSim* HostSession::device(const std::string& id_text, std::string* error_text) {
  const std::optional<int> id = number(id_text);
  const auto found = id ? devices_.find(*id) : devices_.end();
  if (found == devices_.end()) {
    *error_text = "no device " + id_text;
    return nullptr;
  }
  return found->second.get();
}

std::string HostSession::start(std::string_view config_json) {
  DeviceSimConfig cfg;
  std::string err;
  if (!parse_config_json(config_json, cfg, &err)) return error("config: " + err);
  auto device = std::make_unique<DeviceSim>(cfg);
  if (!device->start(&err)) return error("start: " + err);
  const int id = next_id_++;
  std::string reply = "ok " + std::to_string(id) + " " + device->address() + " " + ports_text(*device) + "\n";
  devices_.emplace(id, std::move(device));
  return reply;
}

std::string HostSession::handle(std::string_view line) {
  if (line.substr(0, 6) == "start ") return start(line.substr(6));
  const std::vector<std::string> w = wire::words(line);
  const std::string& verb = w[0];
  if (verb == "shutdown" && w.size() == 1) {
    shutdown_ = true;
    return "ok\n";
  }
  if (w.size() < 2) return error("bad request: " + verb);
  std::string err;
  DeviceSim* dev = device(w[1], &err);
  if (dev == nullptr) return error(err);
  if (verb == "stop" && w.size() == 2) {
    devices_.erase(*number(w[1]));
    return "ok\n";
  }
  if (verb == "ports" && w.size() == 2) return "ok " + ports_text(*dev) + "\n";
  if (verb == "fault" && (w.size() == 3 || w.size() == 4)) {
    const std::optional<std::string> value = w.size() == 4 ? wire::from_hex(w[3]) : std::string();
    if (!value) return error("bad fault value");
    DeviceSimConfig check;
    if (!add_fault(check, value->empty() ? w[2] : w[2] + "=" + *value, &err)) return error(err);
    dev->set_fault(*find_fault(w[2]), *value);
    return "ok\n";
  }
  if (verb == "clear-fault" && w.size() == 3) {
    // A fault the device does not know is not on: there is nothing to clear.
    if (const std::optional<Fault> f = find_fault(w[2])) dev->clear_fault(*f);
    return "ok\n";
  }
  if (verb == "journal" && w.size() == 2) {
    const std::vector<JournalEntry> journal = dev->journal();
    std::string reply = "ok " + std::to_string(journal.size()) + "\n";
    for (const JournalEntry& e : journal)
      reply += std::string(service_name(e.service)) + " " + std::to_string(e.connection) + " " + wire::to_hex(e.bytes) +
               " " + wire::to_hex(e.note) + "\n";
    return reply;
  }
  if (verb == "clear-journal" && w.size() == 2) {
    dev->clear_journal();
    return "ok\n";
  }
  if (verb == "firmware" && w.size() == 2) {
    const std::vector<StoredFirmware> stored = dev->firmware();
    std::string reply = "ok " + std::to_string(stored.size()) + "\n";
    for (const StoredFirmware& f : stored)
      reply += std::string(service_name(f.service)) + " " + std::to_string(f.mode) + " " + wire::to_hex(f.bytes) + " " +
               wire::to_hex(f.path) + "\n";
    return reply;
  }
  if (verb == "state" && w.size() == 2) {
    const DeviceState s = dev->state();
    return "ok " + std::to_string(s.boots) + " " + (s.rebooting ? "1" : "0") + " " +
           std::to_string(s.firmware_version) + " " + std::to_string(s.rtsp_port_setting) + " " +
           std::to_string(s.http_port_setting) + "\n";
  }
  if (verb == "wait-change" && w.size() == 4) {
    const std::optional<int> ms = number(w[3]);
    if (!ms || *ms < 0 || *ms > kLongestWaitMs) return error("bad wait");
    const std::string& since = w[2];
    const bool changed = dev->wait_for([&] { return change_mark(*dev) != since; }, std::chrono::milliseconds(*ms));
    return std::string(changed ? "ok " : "timeout ") + change_mark(*dev) + "\n";
  }
  return error("bad request: " + verb);
}

}  // namespace devsim
