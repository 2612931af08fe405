// The password prompt on the terminal, without echo: how fwupdate answers a password source
// "prompt" (and a device given without --password-env or --password-file).
#pragma once

#include <string>

namespace fwupdate {

// A site::PasswordPrompt: asks "Password for WHAT: " on the terminal.
bool console_prompt(const std::string& what, std::string& password, std::string* error);

}  // namespace fwupdate
