// The parts of a device's configuration that need neither sockets nor JSON: service names, the
// version text, the table of faults, the web server's digest algorithms. Shared by the simulator and its remote form.
#include <string>
#include <string_view>
#include <vector>

#include <devsim/device_sim.h>

namespace devsim {

const char* service_name(Service s) {
  switch (s) {
    case Service::Rtsp: return "rtsp";
    case Service::Http: return "http";
    case Service::Update: return "update";
    case Service::Upgrade: return "upgrade";
  }
  return "?";
}

std::string DeviceSimConfig::version_text() const {
  if (!firmware_version_text.empty()) return firmware_version_text;
  return "V3.50.0-" + std::to_string(firmware_version);
}

const std::vector<FaultInfo>& known_faults() {
  static const std::vector<FaultInfo> list = {
      {"rtsp-refuse-login", nullptr, false, "every DESCRIBE answer is refused with 401"},
      {"rtsp-no-answer", nullptr, false, "accept and read requests, never answer"},
      {"rtsp-no-challenge", nullptr, false, "answer DESCRIBE with 200 without asking for a login"},
      {"rtsp-no-event-track", nullptr, false, "the DESCRIBE reply has no \"EVENT-ZEP\" track"},
      {"rtsp-get-omit", "keys, comma-separated (default http_port)", false,
       "GET replies leave out these keys (enable, address, user_id, http_port, rtsp_port, mac, ...)"},
      {"rtsp-split-reply", nullptr, false, "each reply goes out in two sends with a pause between"},
      {"http-refuse-login", nullptr, false, "every CGI request gets 401"},
      {"http-no-answer", nullptr, false, "accept CGI requests, never answer"},
      {"http-update-port", "port number", true, "Server.Update.port reports this port"},
      {"http-omit", "parameter name", true, "the device does not have this parameter"},
      {"http-busy-first", "request count", true,
       "the first N requests of each query are answered 503, later ones as usual"},
      {"update-refuse-login", nullptr, false, "refuse every upload token"},
      {"update-no-answer", nullptr, false, "read the upload, never answer"},
      {"update-reset-mid-upload", nullptr, false, "reset the connection after half the upload"},
      {"update-close-mid-packet", nullptr, false, "close in the middle of the first reply packet"},
      {"update-bad-magic", nullptr, false, "reply packets carry a wrong magic"},
      {"update-split-header", nullptr, false, "each reply header goes out in two sends"},
      {"update-many-pieces", nullptr, false, "each reply payload goes out in small pieces with pauses"},
      {"update-flood", "packet count (default 25)", false, "many progress replies before the result"},
      {"update-absurd-length", "length text (default 99999999)", false, "the first reply header declares this length"},
      {"update-padded-length", nullptr, false, "reply headers pad the length digits with blanks instead of NULs"},
      {"update-huge-length-silent", "length text (default 99999999)", false,
       "the first reply is a header declaring this length, then nothing while the connection stays open"},
      {"update-slow-read", nullptr, false, "read the upload slowly (back-pressure on the sender)"},
      {"update-read-pause", "milliseconds", true,
       "stop reading the upload for this long after its first 64 KiB (a device erasing its flash)"},
      {"update-half-close", nullptr, false,
       "shut the sending side after the upload's header, read the whole upload, never answer"},
      {"update-result", "result number", true, "the final reply reports this result"},
      {"upgrade-refuse-login", nullptr, false, "refuse every credential digest (-147)"},
      {"upgrade-no-answer", nullptr, false, "read the request, never answer"},
      {"upgrade-reset-mid-upload", nullptr, false, "reset the connection after half the file"},
      {"upgrade-close-mid-packet", nullptr, false, "close in the middle of the first record"},
      {"upgrade-slow-read", nullptr, false, "read the file slowly (back-pressure on the sender)"},
      {"upgrade-result", "device result code", true,
       "end with this device result (1, 2, or 0 or less such as -31, -33, -36)"},
      {"flash-keeps-old-version", nullptr, false,
       "after a successful update the device reboots into its old firmware version "
       "(with firmware_version_after_update)"},
  };
  return list;
}

const std::vector<std::string>& web_digest_algorithms() {
  static const std::vector<std::string> list = {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"};
  return list;
}

bool add_fault(DeviceSimConfig& cfg, std::string_view spec, std::string* error) {
  auto eq = spec.find('=');
  std::string name(spec.substr(0, eq));
  std::string value = eq == std::string_view::npos ? "" : std::string(spec.substr(eq + 1));
  for (const auto& f : known_faults()) {
    if (name != f.name) continue;
    if (!f.value && eq != std::string_view::npos) {
      if (error) *error = "fault " + name + " takes no value";
      return false;
    }
    if (f.value_required && value.empty()) {
      if (error) *error = "fault " + name + " needs a value: " + f.value;
      return false;
    }
    cfg.faults[name] = value;
    return true;
  }
  if (error) *error = "unknown fault: " + name;
  return false;
}

}  // namespace devsim
