// DeviceSim for test programs that cannot embed the simulator (the Windows test programs under
// wine): the same class, each call a request to devsim-host over loopback (sim/wire/control.h).
// The host is found through DEVSIM_HOST ("ADDRESS:PORT") or DEVSIM_HOST_FILE (a file holding
// that text, as devsim-host --address-file writes it).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <devsim/device_sim.h>
#include "platform/socket_layer.h"
#include "platform/stream_socket.h"
#include "sim/wire/config_json.h"
#include "sim/wire/control.h"

namespace devsim {
namespace {

using namespace std::chrono_literals;

// A reply beyond its wait that takes longer than this means the host is gone.
constexpr auto kReplyBound = 30s;

std::optional<std::string> host_address(std::string* error) {
  if (const char* text = std::getenv("DEVSIM_HOST"); text != nullptr && *text != '\0') return std::string(text);
  const char* file = std::getenv("DEVSIM_HOST_FILE");
  if (file == nullptr || *file == '\0') {
    *error = "no device host: set DEVSIM_HOST (ADDRESS:PORT) or DEVSIM_HOST_FILE to a running devsim-host";
    return std::nullopt;
  }
  std::ifstream in(file);
  std::string address;
  if (!std::getline(in, address) || address.empty()) {
    *error = std::string("no device host address in ") + file + " (is devsim-host running?)";
    return std::nullopt;
  }
  return address;
}

std::uint16_t port_word(const std::vector<std::string>& w, Service s) {
  const std::string prefix = std::string(service_name(s)) + "=";
  for (const std::string& word : w)
    if (word.compare(0, prefix.size(), prefix) == 0)
      return static_cast<std::uint16_t>(std::stoi(word.substr(prefix.size())));
  return 0;
}

}  // namespace

struct DeviceSim::Impl {
  DeviceSimConfig cfg;
  std::string address;
  int id = 0;  // the host's number of the device; 0 while not started

  mutable std::mutex mutex;  // one request at a time on the connection
  mutable platform::StreamSocket control;
  mutable std::string pending;  // bytes received after the last whole line
  bool layer_started = false;

  ~Impl() { release(); }

  void release() {
    control.close();
    pending.clear();
    if (layer_started) platform::SocketLayer::stop();
    layer_started = false;
  }

  // One line of the reply; nothing when the connection failed.
  std::optional<std::string> read_line(std::chrono::milliseconds bound) const {
    for (;;) {
      if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      char buffer[65536];
      std::size_t got = 0;
      if (control.receive(buffer, bound, &got) != 0 || got == 0) return std::nullopt;
      pending.append(buffer, got);
    }
  }

  // Sends a request and reads its reply's first line, and `lines` more when it begins "ok <n>".
  std::optional<std::string> ask(const std::string& request, std::vector<std::string>* lines = nullptr,
                                 std::chrono::milliseconds wait = 0ms) const {
    if (!control.is_open()) return std::nullopt;
    if (control.send_all(request + "\n", kReplyBound) != 0) return std::nullopt;
    std::optional<std::string> head = read_line(wait + kReplyBound);
    if (!head || lines == nullptr || head->compare(0, 3, "ok ") != 0) return head;
    const int n = std::stoi(head->substr(3));
    for (int i = 0; i < n; ++i) {
      std::optional<std::string> line = read_line(kReplyBound);
      if (!line) return std::nullopt;
      lines->push_back(std::move(*line));
    }
    return head;
  }

  // One line of a listing ("journal", "firmware"): <service> <number> <hex> <hex>.
  struct Row {
    Service service;
    std::string number;
    std::string first;   // the bytes
    std::string second;  // the note, or the stored file's path
  };
  std::vector<Row> rows(const char* verb) const {
    std::vector<Row> out;
    std::vector<std::string> lines;
    std::lock_guard lock(mutex);
    if (id == 0 || !ask(std::string(verb) + " " + std::to_string(id), &lines)) return out;
    for (const std::string& line : lines) {
      const std::vector<std::string> w = wire::words(line);
      const std::optional<Service> s = w.size() == 4 ? wire::service_of(w[0]) : std::nullopt;
      if (s) out.push_back(Row{*s, w[1], wire::from_hex(w[2]).value_or(""), wire::from_hex(w[3]).value_or("")});
    }
    return out;
  }

  bool connect(std::string* error) {
    std::uint16_t obtained = 0;
    if (!layer_started) {
      if (platform::SocketLayer::start(platform::SocketLayer::make_version(2, 2), &obtained) != 0) {
        *error = "the socket layer cannot be started";
        return false;
      }
      layer_started = true;
    }
    const std::optional<std::string> text = host_address(error);
    if (!text) return false;
    const std::size_t colon = text->rfind(':');
    const std::optional<std::uint32_t> ip = platform::parse_ipv4(text->substr(0, colon));
    if (colon == std::string::npos || !ip) {
      *error = "bad device host address: " + *text;
      return false;
    }
    platform::Ipv4Endpoint host{*ip, static_cast<std::uint16_t>(std::stoi(text->substr(colon + 1)))};
    if (control.create() != 0 || control.connect(host, 10s) != 0) {
      *error = "cannot reach the device host at " + *text;
      control.close();
      return false;
    }
    return true;
  }
};

DeviceSim::DeviceSim(DeviceSimConfig cfg) : impl_(std::make_unique<Impl>()) { impl_->cfg = std::move(cfg); }
DeviceSim::~DeviceSim() { stop(); }

bool DeviceSim::start(std::string* error) {
  std::string err;
  std::lock_guard lock(impl_->mutex);
  if (impl_->id != 0) return true;
  if (!impl_->control.is_open() && !impl_->connect(&err)) {
    if (error) *error = err;
    return false;
  }
  const std::optional<std::string> reply = impl_->ask("start " + config_json(impl_->cfg));
  const std::vector<std::string> w = wire::words(reply.value_or("error the device host did not answer"));
  if (w[0] != "ok" || w.size() < 3) {
    if (error) *error = reply ? reply->substr(reply->find(' ') + 1) : "the device host did not answer";
    return false;
  }
  impl_->id = std::stoi(w[1]);
  impl_->address = w[2];
  return true;
}

// The control connection and the socket layer's start go with the device, so that a stopped
// device holds nothing in the test program (a test of the socket layer's own count can stop it).
void DeviceSim::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->id != 0) impl_->ask("stop " + std::to_string(impl_->id));
  impl_->id = 0;
  impl_->release();
}

const std::string& DeviceSim::address() const { return impl_->address.empty() ? impl_->cfg.bind : impl_->address; }
int DeviceSim::type() const { return impl_->cfg.type; }

std::uint16_t DeviceSim::port(Service s) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->id == 0) return 0;
  const std::optional<std::string> reply = impl_->ask("ports " + std::to_string(impl_->id));
  return reply ? port_word(wire::words(*reply), s) : 0;
}

std::vector<JournalEntry> DeviceSim::journal() const {
  std::vector<JournalEntry> out;
  for (Impl::Row& r : impl_->rows("journal"))
    out.push_back(JournalEntry{r.service, std::stoull(r.number), std::move(r.first), std::move(r.second)});
  return out;
}

std::vector<JournalEntry> DeviceSim::journal(Service s) const {
  std::vector<JournalEntry> out;
  for (JournalEntry& e : journal())
    if (e.service == s) out.push_back(std::move(e));
  return out;
}

void DeviceSim::clear_journal() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->id != 0) impl_->ask("clear-journal " + std::to_string(impl_->id));
}

std::vector<StoredFirmware> DeviceSim::firmware() const {
  std::vector<StoredFirmware> out;
  for (Impl::Row& r : impl_->rows("firmware"))
    out.push_back(StoredFirmware{r.service, std::move(r.first), std::move(r.second), std::stoi(r.number)});
  return out;
}

DeviceState DeviceSim::state() const {
  DeviceState state;
  std::lock_guard lock(impl_->mutex);
  if (impl_->id == 0) return state;
  const std::optional<std::string> reply = impl_->ask("state " + std::to_string(impl_->id));
  const std::vector<std::string> w = wire::words(reply.value_or(""));
  if (w.size() != 6 || w[0] != "ok") return state;
  state.boots = static_cast<unsigned>(std::stoul(w[1]));
  state.rebooting = w[2] == "1";
  state.firmware_version = std::stoi(w[3]);
  state.rtsp_port_setting = std::stoi(w[4]);
  state.http_port_setting = std::stoi(w[5]);
  return state;
}

void DeviceSim::set_fault(const Fault& f, const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  impl_->cfg.faults[f] = value;
  if (impl_->id == 0) return;
  impl_->ask("fault " + std::to_string(impl_->id) + " " + std::string(f.name) +
             (value.empty() ? "" : " " + wire::to_hex(value)));
}

void DeviceSim::clear_fault(const Fault& f) {
  std::lock_guard lock(impl_->mutex);
  impl_->cfg.faults.erase(f);
  if (impl_->id != 0) impl_->ask("clear-fault " + std::to_string(impl_->id) + " " + std::string(f.name));
}

std::optional<std::string> DeviceSim::fault(const Fault& f) const {
  // The host's device changes its faults only when told to, and it is told from here.
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->cfg.faults.find(f);
  if (found == impl_->cfg.faults.end()) return std::nullopt;
  return found->second;
}

bool DeviceSim::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string mark = "-";  // differs from every mark: the first wait returns the current one
  for (;;) {
    if (pred()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    std::lock_guard lock(impl_->mutex);
    if (impl_->id == 0) return false;
    const std::optional<std::string> reply = impl_->ask(
        "wait-change " + std::to_string(impl_->id) + " " + mark + " " + std::to_string(left.count()), nullptr, left);
    const std::vector<std::string> w = wire::words(reply.value_or(""));
    if (w.size() != 2 || (w[0] != "ok" && w[0] != "timeout")) return false;
    mark = w[1];
  }
}

}  // namespace devsim
