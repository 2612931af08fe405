/*
 * Reads a device password from one of three sources and limits its length. parse() turns the
 * source's text into a kind and a name, and read_password() branches on that kind. A password
 * returned with true has passed check_length(), whichever source it came from.
 */
#include "site/password.h"

#include <cstdlib>
#include <fstream>

namespace site {

namespace {

void strip_line_end(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// 99 bytes pass and 100 are refused; a refused password is wiped, not cut, so the caller is left
// with an empty string.
bool check_length(std::string& password, std::string* error) {
  if (password.size() > kMaxPassword) {
    wipe(password);
    if (error) *error = "the password is longer than " + std::to_string(kMaxPassword) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool PasswordSource::parse(const std::string& text, PasswordSource& out, std::string* error) {
  if (text == "prompt") {
    out = {Kind::Prompt, {}};
    return true;
  }
  // rfind() from position 0 matches a prefix only; the size test refuses "env:" with no name after
  // it.
  if (text.rfind("env:", 0) == 0 && text.size() > 4) {
    out = {Kind::Env, text.substr(4)};
    return true;
  }
  if (text.rfind("file:", 0) == 0 && text.size() > 5) {
    out = {Kind::File, text.substr(5)};
    return true;
  }
  if (error) *error = "the password source must be env:VARIABLE, file:PATH or prompt";
  return false;
}

std::string PasswordSource::describe() const {
  switch (kind) {
    case Kind::Env: return "env:" + name;
    case Kind::File: return "file:" + name;
    case Kind::Prompt: break;
  }
  return "prompt";
}

bool read_password(const PasswordSource& source, const std::string& what, const PasswordPrompt& prompt,
                   std::string& password, std::string* error) {
  switch (source.kind) {
    case PasswordSource::Kind::Env: {
      const char* value = std::getenv(source.name.c_str());
      if (!value) {
        if (error) *error = "the environment variable " + source.name + " is not set";
        return false;
      }
      password = value;
      return check_length(password, error);
    }
    case PasswordSource::Kind::File: {
      std::ifstream in(source.name, std::ios::binary);
      if (!in) {
        if (error) *error = "the password file " + source.name + " cannot be read";
        return false;
      }
      // Only the first line is read. With CRLF line ends it keeps a '\r', which strip_line_end()
      // takes off.
      std::getline(in, password);
      strip_line_end(password);
      return check_length(password, error);
    }
    case PasswordSource::Kind::Prompt: break;
  }
  if (!prompt) {
    if (error) *error = "no one to ask for the password";
    return false;
  }
  if (!prompt(what, password, error)) {
    // The prompt may have stored part of an answer before it failed.
    wipe(password);
    return false;
  }
  return check_length(password, error);
}

void wipe(std::string& secret) {
  // volatile keeps the compiler from dropping writes to bytes that are not read again. The loop
  // must run before clear(), which sets the size to 0.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace site
