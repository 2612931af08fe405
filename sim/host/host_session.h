// One control connection of devsim-host: the devices it started, and the requests of the
// protocol in sim/wire/control.h. Every device it holds stops when the session goes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <devsim/device_sim.h>

namespace devsim {

class HostSession {
 public:
  HostSession() = default;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The reply to one request line (without its '\n'): one or more lines, each ending in '\n'.
  std::string handle(std::string_view line);
  // True once a "shutdown" request was answered.
  bool shutdown_asked() const { return shutdown_; }

 private:
  DeviceSim* device(const std::string& id_text, std::string* error);
  std::string start(std::string_view config_json);

  std::map<int, std::unique_ptr<DeviceSim>> devices_;
  int next_id_ = 1;
  bool shutdown_ = false;
};

// The mark of wait-change: it differs as soon as the journal, the stored firmware, the state or
// a port of the device has changed.
std::string change_mark(const DeviceSim& device);

}  // namespace devsim
