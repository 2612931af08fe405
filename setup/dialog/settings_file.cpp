#include "setup/dialog/settings_file.h"

#include <map>
#include <optional>
#include <string>

#include "platform/text_file.h"

namespace setup {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The keys of the file's top level (before any section, or under [General]), each with its
// last value. Nothing in a value is special but a pair of quotes around the whole of it: a
// password may hold ";", "#", ",", "=", quotes and backslashes and still arrive whole.
std::map<std::string, std::string, std::less<>> ReadTopLevel(std::string_view rest) {
  std::map<std::string, std::string, std::less<>> values;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 byte order mark
  bool topLevel = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;  // comment
    if (line.front() == '[' && line.back() == ']') {
      topLevel = line == "[General]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!topLevel || eq == std::string_view::npos) continue;
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values.insert_or_assign(std::string(TrimBlanks(line.substr(0, eq))), std::string(value));
  }
  return values;
}

}  // namespace

ChannelSettings ParseSettings(std::string_view content, std::string_view file) {
  ChannelSettings settings;
  settings.file = std::string(file);
  const auto values = ReadTopLevel(content);
  const auto text = [&](std::string_view key, std::string fallback) {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
  };
  settings.digestUser = text("DigestUser", settings.digestUser);
  settings.digestPassword = text("DigestPassword", settings.digestPassword);
  settings.ddnsDomain = std::string(TrimBlanks(text("DdnsDomain", {})));
  return settings;
}

ChannelSettings LoadSettings(const std::string& file) {
  const std::optional<std::string> content =
      file.empty() ? std::nullopt : platform::read_text_file(file, kLargestSettingsFile);
  return ParseSettings(content.value_or(std::string()), file);
}

}  // namespace setup
