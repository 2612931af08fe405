// The update log (one appended line per recorded failure) and the error trace of a start call.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "update/start_codes.h"
#include "update/update_internal.h"

namespace brevant {
namespace {

std::mutex g_log_mutex;  // guards the path and serialises the appends
std::string g_log_path;  // empty: no log
std::atomic<int8_t> g_log_level{0};

constexpr int32_t kInitialRoom = 100;

void BREVANT_CALL log_hook(ErrorTrace*, int32_t code, const char* text) { WriteLogLine(code, text); }

// Formats into a bounded buffer; a text that does not fit is cut.
std::string format_text(const char* format, va_list args) {
  char buffer[kLogLineMax + 1];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  return buffer;
}

// The length of the UTF-8 control or line end at the start of `text` (U+0080 to U+009F, U+2028,
// U+2029), 0 when there is none.
std::size_t utf8_control_at(std::string_view text) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
  return 0;
}

void append_escaped(std::string& out, unsigned char byte) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

}  // namespace

int8_t log_level() { return g_log_level.load(); }

std::string LogSafe(std::string_view device_text) {
  std::string safe;
  safe.reserve(device_text.size());
  for (std::size_t i = 0; i < device_text.size(); ++i) {
    const char c = device_text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': safe += "\\\\"; break;
      case '\t': safe += "\\t"; break;
      case '\n': safe += "\\n"; break;
      case '\r': safe += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_escaped(safe, byte);
        } else if (const std::size_t n = utf8_control_at(device_text.substr(i))) {
          for (std::size_t k = 0; k < n; ++k) append_escaped(safe, static_cast<unsigned char>(device_text[i + k]));
          i += n - 1;
        } else {
          safe += c;  // other text, UTF-8 or not, passes unchanged
        }
    }
  }
  return safe;
}

void WriteLogLine(int32_t code, const char* text) {
  std::lock_guard lock(g_log_mutex);
  if (g_log_path.empty()) return;
  const platform::LocalTime now = platform::local_time_now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d%02d %02d:%02d:%02d.%03d", now.month, now.day, now.hour, now.minute,
                now.second, now.millisecond);
  char head[128];
  std::snprintf(head, sizeof head, "%s-%d ", stamp, static_cast<int>(platform::current_thread_id()));
  char message_head[48];
  std::snprintf(message_head, sizeof message_head, "Brevant.dll: [%d] ", static_cast<int>(code));
  // stamp-thread "Brevant.dll: [code] text\r\n", at most 2047 characters: the text is cut so
  // that the line still ends with its line break.
  std::string line = std::string(head) + message_head;
  const std::string_view body = text == nullptr ? std::string_view() : std::string_view(text);
  const std::size_t room = kLogLineMax > line.size() + 2 ? kLogLineMax - line.size() - 2 : 0;
  line.append(body.substr(0, utf8_cut(body, room)));
  line += "\r\n";
  std::FILE* file = std::fopen(g_log_path.c_str(), "ab");
  if (file == nullptr) return;  // a log that cannot be written never changes a result
  std::fseek(file, 0, SEEK_END);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void trace_open(ErrorTrace* trace, int32_t level) {
  trace->log_hook = &log_hook;
  trace->level = level;
  trace->codes = static_cast<int32_t*>(std::calloc(kInitialRoom, sizeof(int32_t)));
  trace->room = trace->codes != nullptr ? kInitialRoom : 0;
  trace->count = 0;
}

void trace_close(ErrorTrace* trace) {
  std::free(trace->codes);
  trace->codes = nullptr;
  trace->room = 0;
  trace->count = 0;
}

void TraceAdd(ErrorTrace* trace, int32_t code, const char* format, ...) {
  if (trace == nullptr) return;
  if (trace->codes != nullptr && trace->count >= trace->room - 1) {
    const int32_t room = trace->room * 2;
    auto* grown = static_cast<int32_t*>(std::realloc(trace->codes, static_cast<std::size_t>(room) * sizeof(int32_t)));
    if (grown != nullptr) {
      trace->codes = grown;
      trace->room = room;
    }
  }
  if (trace->codes != nullptr && trace->count < trace->room) trace->codes[trace->count++] = code;
  if (format != nullptr && trace->log_hook != nullptr) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    trace->log_hook(trace, code, text.c_str());
  }
}

void TraceLog(ErrorTrace* trace, int32_t line_level, const char* format, ...) {
  if (trace == nullptr || format == nullptr || trace->log_hook == nullptr || line_level >= trace->level) return;
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  trace->log_hook(trace, line_level, text.c_str());
}

}  // namespace brevant

using namespace brevant;

extern "C" BREVANT_API void BREVANT_CALL IPU1_InitLog(int8_t level, const char* path) {
  std::lock_guard lock(g_log_mutex);
  g_log_path.clear();
  if (path != nullptr) g_log_path.assign(path, strnlen(path, kLogLineMax));
  g_log_level.store(level);
}

extern "C" BREVANT_API int32_t BREVANT_CALL ge_StartUpdateFile(ErrorTrace* trace) {
  if (trace == nullptr) return kStartFailed;
  const int32_t count = trace->codes != nullptr ? trace->count : 0;
  // The recorded codes, newest first, as long as the text stays within 1024 characters.
  std::string summary;
  for (int32_t i = count - 1; i >= 0; --i) {
    const std::string item = (summary.empty() ? "" : ",") + std::to_string(trace->codes[i]);
    if (summary.size() + item.size() > 1024) break;
    summary += item;
  }
  TraceLog(trace, 2, "ge_StartUpdateFile: %s", summary.c_str());
  if (count == 0) return kStartFailed;  // nothing recorded: nothing to map
  const int32_t newest = trace->codes[count - 1];
  const StartCode* row = find_start_code(newest);
  if (row == nullptr) return kStartFailed;
  switch (row->result) {
    case StartResult::Itself: return newest;
    case StartResult::DeviceTypeFailed: {
      const int32_t before = count >= 2 ? trace->codes[count - 2] : 0;
      const StartCode* answer = find_start_code(before);
      return answer != nullptr && answer->result == StartResult::DeviceTypeAnswer ? before : newest;
    }
    case StartResult::DeviceTypeAnswer:
    case StartResult::Failed: break;
  }
  return kStartFailed;
}
