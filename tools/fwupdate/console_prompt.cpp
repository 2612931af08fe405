#include "tools/fwupdate/console_prompt.h"

#include "platform/console.h"
#include "site/password.h"

namespace fwupdate {

bool console_prompt(const std::string& what, std::string& password, std::string* error) {
  // One byte more than a password may have, so that a longer one is refused, not cut.
  switch (platform::ask_without_echo("Password for " + what + ": ", password, site::kMaxPassword + 1)) {
    case platform::SecretAnswer::Answered: return true;
    case platform::SecretAnswer::NoTerminal:
      if (error) *error = "no terminal to ask for the password on; use --password-env or --password-file";
      return false;
    case platform::SecretAnswer::NoAnswer: break;
  }
  site::wipe(password);
  if (error) *error = "no password was entered";
  return false;
}

}  // namespace fwupdate
