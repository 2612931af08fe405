// Placeholder until the site core is in the tree: the site file through fwupdate's reader, no
// work yet. Replaced by the link over the site core.
#include "siteupdater/site_link.h"

#include "site/device_list.h"
#include "site/password.h"

namespace siteupdater {

struct SiteLink::State {};

SiteLink::SiteLink(std::function<void()>) : state_(std::make_unique<State>()) {}
SiteLink::~SiteLink() = default;

std::optional<std::string> SiteLink::Load(const std::string& path, LoadedSite& site) {
  std::vector<site::DeviceEntry> devices;
  std::string error;
  if (!site::load_device_list(path, devices, &error)) return error;
  for (const auto& d : devices) {
    SiteRow row;
    row.line = d.line;
    row.url = d.url;
    row.user = d.user;
    row.password_source = d.password_source.describe();
    site.rows.push_back(std::move(row));
  }
  return std::nullopt;
}

std::optional<std::string> SiteLink::Save(const std::string&, const std::vector<SiteRow>&,
                                          const std::vector<LoadedSite::Unreadable>&) {
  return std::string("not yet");
}
std::optional<std::string> SiteLink::PasswordSourceProblem(const std::string& source) {
  site::PasswordSource s;
  std::string why;
  if (!site::PasswordSource::parse(source, s, &why)) return why;
  return std::nullopt;
}
std::optional<std::string> SiteLink::RangeProblem(const std::string& range) {
  if (range.empty()) return std::string("type a range");
  return std::nullopt;
}
std::optional<std::string> SiteLink::UserProblem(const std::string& user) {
  if (user.empty()) return std::string("type the user");
  return std::nullopt;
}
bool SiteLink::ReadPassword(const SiteRow&, Secret&, std::string& why) {
  why = "not yet";
  return false;
}
void SiteLink::StartRun(const std::vector<SiteRow>&, std::vector<int>, std::vector<DeviceLogin>, const std::string&,
                        const RunOptions&) {}
void SiteLink::StartCheck(const std::vector<SiteRow>&, std::vector<int>, std::vector<DeviceLogin>, const RunOptions&) {}
void SiteLink::StartScan(const std::string&, int, const std::string&, Secret, int, int) {}
void SiteLink::Stop() {}
bool SiteLink::Busy() const { return false; }
bool SiteLink::Stopping() const { return false; }
SiteLink::Applied SiteLink::Apply(std::vector<SiteRow>&) { return {}; }
bool SiteLink::HasReport() const { return false; }
std::string SiteLink::Tally() const { return {}; }
std::string SiteLink::Progress() const { return {}; }
int SiteLink::ExitCode() const { return 0; }
std::optional<std::string> SiteLink::SaveReport(const std::string&, bool) const { return std::string("not yet"); }

}  // namespace siteupdater
