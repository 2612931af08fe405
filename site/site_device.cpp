/*
 * Pairs each list entry with its password before a run, and wipes the passwords on request.
 */
#include "site/site_device.h"

namespace site {

std::vector<SiteDevice> read_passwords(const std::vector<DeviceEntry>& entries, const PasswordPrompt& prompt) {
  // Sized up front, so index i is the same device in both lists.
  std::vector<SiteDevice> devices(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SiteDevice& d = devices[i];
    d.line = entries[i].line;
    d.url = entries[i].url;
    d.user = entries[i].user;
    read_password(entries[i].password_source, d.user + " at " + d.url, prompt, d.password, &d.password_error);
  }
  return devices;
}

void wipe_passwords(std::vector<SiteDevice>& devices) {
  for (SiteDevice& d : devices) wipe(d.password);
}

}  // namespace site
