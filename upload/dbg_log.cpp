#include "upload/dbg_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/trace_file.h"

namespace {

constexpr std::size_t kPieceLimit = 1024;

// Settings and file change only at load and unload; writers share the lock. The state is never
// destroyed, so the unload step may run after the library's static objects are gone.
struct LogState {
  std::shared_mutex settings;
  int threshold = 1;
  std::string prefix;
  platform::TraceFile file;
  // The first line after a load cuts the file at its start.
  std::mutex cut_mutex;
  std::atomic<bool> cut{true};
};

LogState& state() {
  static LogState* const s = new LogState;
  return *s;
}

// Drops a UTF-8 sequence that the cut left incomplete at the end.
void trim_partial_utf8(std::string& text) {
  std::size_t i = text.size();
  std::size_t continuation = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  std::size_t needed = 0;
  if ((lead & 0xE0) == 0xC0) needed = 1;
  else if ((lead & 0xF0) == 0xE0) needed = 2;
  else if ((lead & 0xF8) == 0xF0) needed = 3;
  else return;  // ASCII or a stray byte: nothing to trim
  if (continuation < needed) text.resize(i - 1);
}

// printf-style formatting cut at `limit` bytes (never inside a UTF-8 character).
std::string format_cut(std::size_t limit, const char* format, va_list args) {
  std::string text(limit + 1, '\0');
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(text.data(), text.size(), format != nullptr ? format : "", copy);
  va_end(copy);
  if (n < 0) return {};
  const bool cut = static_cast<std::size_t>(n) > limit;
  text.resize(cut ? limit : static_cast<std::size_t>(n));
  if (cut) trim_partial_utf8(text);
  return text;
}

std::string format_cut(std::size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string format_cut(std::size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_cut(limit, format, args);
  va_end(args);
  return text;
}

void emit_message(int level, const std::string& body) {
  LogState& s = state();
  std::string text;
  {
    std::shared_lock lock(s.settings);
    if (level < s.threshold) return;
    text = s.prefix;
  }
  if (text.size() > kPieceLimit) {
    text.resize(kPieceLimit);
    trim_partial_utf8(text);
  }
  text += body;
  platform::debug_output(text);
}

}  // namespace

void DbgLibraryLoad() { DbgSetup(1, "tarnis:", "tarnis.log"); }

void DbgLibraryUnload() { DbgClose(); }

void DbgSetup(int threshold, const char* prefix, const char* fileName) {
  LogState& s = state();
  std::unique_lock lock(s.settings);
  s.threshold = threshold;
  if (prefix != nullptr && *prefix != '\0') s.prefix = prefix;
  if (fileName != nullptr) {
    s.file.close();
    s.file.open(fileName);
    s.cut.store(false);
  }
}

void DbgClose() {
  LogState& s = state();
  std::unique_lock lock(s.settings);
  s.file.close();
}

int DbgMessage(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string body = format_cut(kPieceLimit, format, args);
  va_end(args);
  emit_message(level, body);
  return 0;
}

int DbgTraceLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_cut(kPieceLimit, format, args);
  va_end(args);
  DbgMessage(1, "%s\r\n", text.c_str());
  DbgWriteFile(text.c_str());
  return 0;
}

void DbgWriteFile(const char* text) {
  LogState& s = state();
  std::shared_lock lock(s.settings);
  if (!s.file.is_open()) return;
  if (!s.cut.load()) {
    // The file position is still the start: the first line replaces the old content.
    std::lock_guard cut_lock(s.cut_mutex);
    if (!s.cut.load()) {
      s.file.truncate_here();
      s.cut.store(true);
    }
  }
  const platform::LocalTime now = platform::local_time_now();
  // The text is cut so that every line keeps its " \n" ending within 1024 characters.
  std::string line = format_cut(kPieceLimit, "%02d:%02d:%02d.%03d:", now.hour, now.minute, now.second, now.millisecond);
  std::string body = text != nullptr ? text : "";
  const std::size_t room = kPieceLimit - line.size() - 2;
  if (body.size() > room) {
    body.resize(room);
    trim_partial_utf8(body);
  }
  line += body;
  line += " \n";
  s.file.write(line);
}
