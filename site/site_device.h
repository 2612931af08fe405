// One device of a site as a run takes it: its row, its login, and its password read from its
// source before the run (or why it could not be read).
#pragma once

#include <string>
#include <vector>

#include "site/device_list.h"
#include "site/password.h"

namespace site {

struct SiteDevice {
  int line = 0;  // its row in the device list (0: not from a list)
  std::string url;
  std::string user;
  std::string password;        // wiped by whatever run takes it, once done with
  std::string password_error;  // set: the password could not be read; the device is not asked
};

// Reads every device's password from its source, in the list's order, before anything is asked
// (so that prompts do not mix with a run's progress). A password that cannot be read leaves
// its device with the reason.
std::vector<SiteDevice> read_passwords(const std::vector<DeviceEntry>& entries, const PasswordPrompt& prompt);

// Wipes every password still held.
void wipe_passwords(std::vector<SiteDevice>& devices);

}  // namespace site
