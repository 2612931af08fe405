// Events that threads signal to each other, and waits for any of several objects with a bound.
// An event is backed by a descriptor, so it can be waited on together with a socket.
#pragma once

#include <chrono>
#include <optional>
#include <span>

namespace platform {

// Something a thread can wait for. Readiness is reported by the descriptor; try_consume()
// then decides whether the object really counts as signalled (an auto-reset event takes its
// signal, so of two waiters only one wins; the loser goes back to waiting).
class Waitable {
 public:
  enum class Interest { Readable, Writable, ReadableOrWritable };
  virtual ~Waitable() = default;
  virtual int wait_descriptor() const = 0;
  virtual Interest wait_interest() const { return Interest::Readable; }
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

  int wait_descriptor() const override { return fd_; }
  bool try_consume() override;

 private:
  Reset reset_;
  int fd_;
};

// Result of wait_any: the index of the object that was signalled, or why none was.
struct WaitResult {
  enum class Kind { Signalled, TimedOut, Failed };
  Kind kind;
  int index = -1;  // for Signalled
  int error = 0;   // errno-style code for Failed
};

// Waits until one of the objects is signalled; the lowest index wins when several are.
// No bound (nullopt) waits as long as it takes: only for waits that another object ends.
WaitResult wait_any(std::span<Waitable* const> objects, std::optional<std::chrono::milliseconds> bound);

}  // namespace platform
