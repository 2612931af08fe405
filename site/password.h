// Where a device password comes from: an environment variable, a file, or a prompt that the
// front end puts to the person (a terminal without echo, a dialog). A password is never a
// command-line argument, and the core never shows, logs or stores one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace site {

struct PasswordSource {
  enum class Kind { Env, File, Prompt } kind = Kind::Prompt;
  std::string name;  // the variable's name or the file's path

  // "env:VAR", "file:PATH" or "prompt"; false with a message for anything else.
  static bool parse(const std::string& text, PasswordSource& out, std::string* error);
  std::string describe() const;  // as parse() takes it
};

// The longest password the update library takes (its field holds 99 bytes and a NUL).
inline constexpr std::size_t kMaxPassword = 99;

// Asks the person for a password: `what` names the device ("admin at http://..."). Answers
// true with the password (at most `kMaxPassword` + 1 bytes are read, so that a longer one is
// refused, not cut), or false with a message that never holds a password.
using PasswordPrompt = std::function<bool(const std::string& what, std::string& password, std::string* error)>;

// Reads the password from its source; a prompt goes to `prompt` (none: refused with a message).
// False with a message (never holding the password) when it cannot be read.
bool read_password(const PasswordSource& source, const std::string& what, const PasswordPrompt& prompt,
                   std::string& password, std::string* error);

// Overwrites a password's bytes before the string lets them go.
void wipe(std::string& secret);

}  // namespace site
