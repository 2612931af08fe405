// Where a device password comes from: an environment variable, a file, or a prompt on the
// terminal without echo. A password is never a command-line argument.
#pragma once

#include <string>

namespace fwupdate {

struct PasswordSource {
  enum class Kind { Env, File, Prompt } kind = Kind::Prompt;
  std::string name;  // the variable's name or the file's path

  // "env:VAR", "file:PATH" or "prompt"; false with a message for anything else.
  static bool parse(const std::string& text, PasswordSource& out, std::string* error);
  std::string describe() const;  // as parse() takes it
};

// Reads the password. For a prompt, `what` names the device in the question. False with a
// message (never holding the password) when it cannot be read.
bool read_password(const PasswordSource& source, const std::string& what, std::string& password, std::string* error);

// Overwrites a password's bytes before the string lets them go.
void wipe(std::string& secret);

}  // namespace fwupdate
