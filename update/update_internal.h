// What the parts of the update library share: bounded text copies, the update log and the
// error trace, the job list with the host's notification target, the message tables, the
// upgrade library's binding and the upgrade workers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <brevant.h>
#include <ipmestral.h>
#include <msg_window.h>

namespace brevant {

// ---- texts ----------------------------------------------------------------------------------

// How much of `text` to keep when at most `most` bytes fit: never part of a UTF-8 character
// (the cut moves back before a character that does not fit whole).
inline std::size_t utf8_cut(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text.size();
  std::size_t n = most;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  return (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 ? most : n;  // not UTF-8 there: cut where asked
}

// Copies at most size-1 bytes of `source` (up to its first NUL), never part of a UTF-8
// character, and always terminates.
inline void copy_text(char* target, std::size_t size, std::string_view source) {
  if (target == nullptr || size == 0) return;
  const std::size_t nul = source.find('\0');
  if (nul != std::string_view::npos) source = source.substr(0, nul);
  const std::size_t n = utf8_cut(source, size - 1);
  if (n > 0) std::memcpy(target, source.data(), n);
  target[n] = '\0';
}
template <std::size_t N>
void copy_text(char (&target)[N], const char* source) {
  copy_text(target, N, source == nullptr ? std::string_view() : std::string_view(source));
}
template <std::size_t N>
void copy_text(char (&target)[N], std::string_view source) {
  copy_text(target, N, source);
}
// A field's text, bounded by the field even when it lacks a terminator.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  const void* nul = std::memchr(field, '\0', N);
  return {field, nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(nul) - field)};
}

// ---- update log and error trace -------------------------------------------------------------

inline constexpr std::size_t kLogLineMax = 2047;  // characters of one log line
int8_t log_level();
// Appends one line for `code` and `text` to the update log; nothing when no log is set.
void WriteLogLine(int32_t code, const char* text);
// Text taken from a device, made safe for one log line: a backslash becomes "\\", a tab, line
// feed or carriage return "\t", "\n", "\r", and any other control character "\xHH" (the C1
// controls and the line and paragraph separators of UTF-8 text too, byte by byte: "\xC2\x85"),
// so a device cannot end a line, write one that looks like the library's own, or steer a
// terminal that shows the log. Other text, UTF-8 or not, passes unchanged.
std::string LogSafe(std::string_view device_text);

// Makes a trace with room for 100 codes whose hook writes to the update log. When the room
// cannot be allocated the trace records nothing but still logs.
void trace_open(ErrorTrace* trace, int32_t level);
void trace_close(ErrorTrace* trace);
void TraceAdd(ErrorTrace* trace, int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void TraceLog(ErrorTrace* trace, int32_t line_level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- messages -------------------------------------------------------------------------------

// The device-results text for an upgrade result of 0 or less, formatted with the code.
void device_message(int32_t code, char* buffer, std::size_t size);

// What the release of a job waits for, guarded by job_release.cpp's lock.
struct JobHold {
  UpdateJob* job;
  int uses = 0;               // notifications being delivered, the start call
  bool released = false;      // the host has released the job: nothing starts to use it
  bool claimed = false;       // a thread has taken the release on (it runs once)
  bool finished = false;      // the release has been carried out: the job may be freed
  bool worker_reads = false;  // a type-1 worker still reads the job
};
using JobHoldPtr = std::shared_ptr<JobHold>;

// ---- job list and notifications -------------------------------------------------------------

class JobList {
 public:
  void add(UpdateJob* job);
  void remove(UpdateJob* job);
  // The oldest job whose ip equals `ip` byte for byte and whose port equals `port`.
  UpdateJob* find(std::string_view ip, int32_t port);
  // Sets a listed job's address under the list's lock, since find reads it from other threads.
  void set_address(UpdateJob* job, std::string_view ip, int32_t port);
  std::size_t count();
  void clear();

  // Calls the host's target without the lock; 0 when none is set.
  int32_t deliver(UpdateJob* job, UpdateNotify* notify);

  std::atomic<UpdateNotifyCallback> notify_callback{nullptr};
  std::atomic<HMSGWND> notify_window{nullptr};
  std::atomic<uint32_t> notify_message{0};

 private:
  std::mutex mutex_;
  std::list<UpdateJob*> jobs_;
};

// The library-wide list while initialised; a holder keeps it alive during a delivery.
std::shared_ptr<JobList> job_list();
void set_job_list(std::shared_ptr<JobList> list);
// Delivers through the current list; 0 when the library is not initialised. A job made by
// IPU1_StartUpdateFile is notified only until it is released (the first form looks its hold up,
// the second is given it; a null hold delivers nothing); any other job (none, say) always.
int32_t deliver(UpdateJob* job, UpdateNotify* notify);
int32_t deliver(const JobHoldPtr& hold, UpdateNotify* notify);
int32_t BREVANT_CALL MessageNotifyCallback(UpdateJob* job, UpdateNotify* notify);

// ---- release of jobs (job_release.cpp) -------------------------------------------------------

// Registers a new job; its release is then counted against its uses.
void hold_job(UpdateJob* job);
// The job's hold; none once it has been released (or for a job this library did not make).
JobHoldPtr job_hold(UpdateJob* job);
// Begins a use of the job (a notification, the start call): false, and no use, when the job has
// been released. Every true is matched by leave_job, which completes a release asked for
// meanwhile once no use is left.
bool enter_job(const JobHoldPtr& hold);
void leave_job(const JobHoldPtr& hold);
// IPU1_CleanupUpdateFile: never waits; a release during a use is completed when the use ends.
void release_job(UpdateJob* job);
// A type-1 worker reads the job from its start (true) until it has built its last record
// (false); a job released meanwhile is freed at that point.
void worker_reads_job(const JobHoldPtr& hold, bool reads);

// ---- start flow helpers ---------------------------------------------------------------------

// 1 when the comma-separated list offers `wanted` (items trimmed of spaces and tabs), else -1.
int check_function(const char* list, const char* wanted);
// The host part of a device URL: without "http://" or "https://", up to the first ':' or '/'.
std::string url_host_part(std::string_view url);
// The dotted IPv4 text of the host's first address, or the host text itself.
std::string transfer_address(std::string_view host);
// The decimal number that begins at the ninth character of a firmware version text.
int32_t firmware_version_number(std::string_view value);
// MD5 of (MD5(id ‖ password) ‖ mac), the texts without terminators.
std::array<unsigned char, 16> CredentialDigest(std::string_view id, std::string_view password, std::string_view mac);

// ---- upgrade library binding and workers ----------------------------------------------------

// The entry points as the upgrade library declares them (decltype keeps their calling convention).
using UpGradeExFn = decltype(&UpGradeEx);
using SetUpgradeCallbackFn = decltype(&SetUpgradeCallback);
UpGradeExFn bound_upgrade();
int IPMESTRAL_CALL UpgradeProgressCallback(const char* address, int progress, int extra);

// 1 when the worker thread was started; -1 when the job's file type cannot be upgraded; -2 when
// no thread could be started (nothing is left running).
int StartUpgradeWorker(UpdateJob* job, const char* id, const char* password);
// Waits for every worker (the calling thread's own is left to end by itself).
void join_all_workers();

// The result notification of a type-1 job, as the worker builds it.
void build_result_notify(const UpdateJob* job, int32_t result, UpdateNotify* notify);

}  // namespace brevant
