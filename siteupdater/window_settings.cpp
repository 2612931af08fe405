/*
 * Turns run options and window choices into ini text and back, and checks or describes the
 * options. Reading takes two steps: the text is first reduced to a map of keys and values, then
 * parse_settings picks out the keys it knows and passes the numbers through number_in, so a bad
 * number gives a default and no error. options_problem applies the same bounds but names the first
 * breach. format_settings checks no bounds, so an option written outside them is read back as its
 * default.
 */
#include "siteupdater/window_settings.h"

#include <charconv>
#include <map>

#include "text/text.h"

namespace siteupdater {
namespace {

// A whole number in [low, high], or nothing.
std::optional<int> number_in(std::string_view text, int low, int high) {
  // from_chars accepts no leading blank or plus sign and stops at the first character that is no
  // digit, so comparing `end` refuses "12x". A number too big for int is reported in `ec`.
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::map<std::string, std::string, std::less<>> read_general(std::string_view rest) {
  std::map<std::string, std::string, std::less<>> values;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 byte order mark
  bool general = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, end), " \t\r");
    // Without the npos case, a last line with no line break would remove npos + 1 = 0 characters
    // and the loop would never end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys before the first header count as [General] too, and a later [General] header switches
      // reading on again.
      general = line == "[General]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!general || eq == std::string_view::npos) continue;
    // Only the first '=' splits, so "Folder=/a=b" gives "/a=b". When a key is repeated, the last
    // line wins.
    values.insert_or_assign(std::string(text::trim(line.substr(0, eq))), std::string(text::trim(line.substr(eq + 1))));
  }
  return values;
}

// An unset number becomes empty text, which number_in refuses, so it is read back as unset.
std::string optional_text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

// A value the file can hold on its line: a path with a line break in it is not remembered.
std::string one_line(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos ? value : std::string();
}

}  // namespace

// An unset optional passes. The confirm time-out is checked even when no version is to be
// confirmed.
std::optional<std::string> options_problem(const RunOptions& o) {
  using R = RunOptions;
  const auto range = [](const char* what, int low, int high) {
    return std::string(what) + " must be from " + std::to_string(low) + " to " + std::to_string(high);
  };
  if (o.parallel < R::kMinParallel || o.parallel > R::kMaxParallel)
    return range("the jobs at once", R::kMinParallel, R::kMaxParallel);
  if (o.skip_at_least && (*o.skip_at_least < 0 || *o.skip_at_least > R::kMaxVersion))
    return range("the version to skip at", 0, R::kMaxVersion);
  if (o.confirm_version && (*o.confirm_version < 0 || *o.confirm_version > R::kMaxVersion))
    return range("the version to confirm", 0, R::kMaxVersion);
  if (o.confirm_timeout_s < R::kMinSeconds || o.confirm_timeout_s > R::kMaxSeconds)
    return range("the time to confirm the version (seconds)", R::kMinSeconds, R::kMaxSeconds);
  if (o.job_timeout_s < R::kMinSeconds || o.job_timeout_s > R::kMaxSeconds)
    return range("the job time-out (seconds)", R::kMinSeconds, R::kMaxSeconds);
  return std::nullopt;
}

// With the default options this gives "4 jobs at once, job time-out 300 s"; the confirm time-out
// is named only beside a version.
std::string describe(const RunOptions& o) {
  std::string text = std::to_string(o.parallel) + (o.parallel == 1 ? " job" : " jobs") + " at once";
  if (o.skip_at_least) text += ", skip at version " + std::to_string(*o.skip_at_least) + " or newer";
  if (o.confirm_version)
    text += ", confirm version " + std::to_string(*o.confirm_version) + " within " +
            std::to_string(o.confirm_timeout_s) + " s";
  return text + ", job time-out " + std::to_string(o.job_timeout_s) + " s";
}

WindowSettings parse_settings(std::string_view content) {
  using R = RunOptions;
  WindowSettings s;
  const auto values = read_general(content);
  const auto text = [&](std::string_view key) -> std::string {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  };
  s.site_file = text("SiteFile");
  s.folder = text("Folder");
  s.firmware = text("Firmware");
  s.site_user = text("SiteUser");
  // Only the exact text "true" switches this on; "True" or "1" reads as false.
  s.one_login = text("OneLogin") == "true";
  RunOptions& o = s.options;
  // `o` still holds its defaults here, so value_or falls back to them; the two optional versions
  // below need no fallback because unset is their default.
  o.parallel = number_in(text("Parallel"), R::kMinParallel, R::kMaxParallel).value_or(o.parallel);
  o.skip_at_least = number_in(text("SkipIfVersionAtLeast"), 0, R::kMaxVersion);
  o.confirm_version = number_in(text("ConfirmVersion"), 0, R::kMaxVersion);
  o.confirm_timeout_s = number_in(text("ConfirmTimeout"), R::kMinSeconds, R::kMaxSeconds).value_or(o.confirm_timeout_s);
  o.job_timeout_s = number_in(text("JobTimeout"), R::kMinSeconds, R::kMaxSeconds).value_or(o.job_timeout_s);
  return s;
}

std::string format_settings(const WindowSettings& s) {
  const RunOptions& o = s.options;
  return "[General]\n"
         "SiteFile=" +
         one_line(s.site_file) + "\nFolder=" + one_line(s.folder) + "\nFirmware=" + one_line(s.firmware) +
         "\nSiteUser=" + one_line(s.site_user) + "\nOneLogin=" + (s.one_login ? "true" : "false") +
         "\nParallel=" + std::to_string(o.parallel) + "\nSkipIfVersionAtLeast=" + optional_text(o.skip_at_least) +
         "\nConfirmVersion=" + optional_text(o.confirm_version) +
         "\nConfirmTimeout=" + std::to_string(o.confirm_timeout_s) + "\nJobTimeout=" + std::to_string(o.job_timeout_s) +
         "\n";
}

}  // namespace siteupdater
