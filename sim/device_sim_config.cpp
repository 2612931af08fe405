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

const std::vector<Fault>& known_faults() {
  static const std::vector<Fault> list = {
      fault::kRtspRefuseLogin,       fault::kRtspNoAnswer,
      fault::kRtspNoChallenge,       fault::kRtspNoEventTrack,
      fault::kRtspGetOmit,           fault::kRtspSplitReply,
      fault::kHttpRefuseLogin,       fault::kHttpNoAnswer,
      fault::kHttpUpdatePort,        fault::kHttpOmit,
      fault::kHttpBusyFirst,         fault::kUpdateRefuseLogin,
      fault::kUpdateNoAnswer,        fault::kUpdateResetMidUpload,
      fault::kUpdateCloseMidPacket,  fault::kUpdateBadMagic,
      fault::kUpdateSplitHeader,     fault::kUpdateManyPieces,
      fault::kUpdateFlood,           fault::kUpdateAbsurdLength,
      fault::kUpdatePaddedLength,    fault::kUpdateHugeLengthSilent,
      fault::kUpdateSlowRead,        fault::kUpdateReadPause,
      fault::kUpdateHalfClose,       fault::kUpdateResult,
      fault::kUpgradeRefuseLogin,    fault::kUpgradeNoAnswer,
      fault::kUpgradeResetMidUpload, fault::kUpgradeCloseMidPacket,
      fault::kUpgradeSlowRead,       fault::kUpgradeResult,
      fault::kFlashKeepsOldVersion,
  };
  return list;
}

std::optional<Fault> find_fault(std::string_view name) {
  for (const Fault& f : known_faults())
    if (f.name == name) return f;
  return std::nullopt;
}

const std::vector<std::string>& web_digest_algorithms() {
  static const std::vector<std::string> list = {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"};
  return list;
}

bool add_fault(DeviceSimConfig& cfg, std::string_view spec, std::string* error) {
  auto eq = spec.find('=');
  std::string name(spec.substr(0, eq));
  std::string value = eq == std::string_view::npos ? "" : std::string(spec.substr(eq + 1));
  const std::optional<Fault> f = find_fault(name);
  if (!f) {
    if (error) *error = "unknown fault: " + name;
    return false;
  }
  if (!f->value && eq != std::string_view::npos) {
    if (error) *error = "fault " + name + " takes no value";
    return false;
  }
  if (f->value_required && value.empty()) {
    if (error) *error = "fault " + name + " needs a value: " + f->value;
    return false;
  }
  cfg.faults[*f] = value;
  return true;
}

}  // namespace devsim
