// Events that threads signal to each other, and waits for any of several objects with a bound.
// An event is backed by a descriptor (POSIX) or is a Win32 event object (Windows), so it can be
// waited on together with a socket.
#pragma once

#include <chrono>
#include <optional>
#include <span>

namespace platform {

// Something a thread can wait for. Readiness is reported by the descriptor (POSIX) or the
// signalled state of a handle (Windows); try_consume() then decides whether the object really
// counts as signalled (an auto-reset event takes its signal, so of two waiters only one wins;
// the loser goes back to waiting).
class Waitable {
 public:
  virtual ~Waitable() = default;
#ifdef _WIN32
  // A handle that WaitForMultipleObjects accepts (a HANDLE).
  virtual void* wait_handle() const = 0;
#else
  enum class Interest { Readable, Writable, ReadableOrWritable };
  virtual int wait_descriptor() const = 0;
  virtual Interest wait_interest() const { return Interest::Readable; }
#endif
  virtual bool try_consume() = 0;
};

class Event : public Waitable {
 public:
  enum class Reset { Auto, Manual };
  explicit Event(Reset reset, bool initially_set = false);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when signalled within the bound (an auto-reset event is then reset again).
  bool wait(std::chrono::milliseconds bound);
  bool is_set() const;  // looks without taking the signal

#ifdef _WIN32
  void* wait_handle() const override { return handle_; }
#else
  int wait_descriptor() const override { return fd_; }
#endif
  bool try_consume() override;

 private:
  Reset reset_;
#ifdef _WIN32
  void* handle_;  // the event object
#else
  int fd_;
#endif
};

// Result of wait_any: the index of the object that was signalled, or why none was.
struct WaitResult {
  enum class Kind { Signalled, TimedOut, Failed };
  Kind kind;
  int index = -1;  // for Signalled
  int error = 0;   // for Failed: errno (POSIX) or the system's error number (Windows)
};

// Waits until one of the objects is signalled; the lowest index wins when several are.
// No bound (nullopt) waits as long as it takes: only for waits that another object ends.
WaitResult wait_any(std::span<Waitable* const> objects, std::optional<std::chrono::milliseconds> bound);

}  // namespace platform
