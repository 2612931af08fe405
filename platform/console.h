// What a command-line program needs from the console it runs in: a watch for the user's
// interrupt (Ctrl-C), whether standard output is a terminal that takes cursor sequences, and a
// question answered without echo.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Takes the user's interrupts for as long as it lives (one at a time in a process). POSIX: SIGINT
// and SIGTERM, blocked in the creating thread and in every thread started after it, taken by a
// thread of the watch's own; create it before any other thread. Windows: Ctrl-C, Ctrl-Break and
// the console window's close, through the console control handler.
//
// The first interrupt calls `first` (on a thread of the watch or of the system, never the one
// that created the watch). The second leaves the process at once: standard output is flushed,
// `last_words` is written to standard error, and the process ends with `exit_code` without
// running destructors or the rest of its cleanup.
class InterruptWatch {
 public:
  InterruptWatch(std::function<void()> first, std::string last_words, int exit_code);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether an interrupt has come.
  bool interrupted() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether standard output is a terminal (a console on Windows) rather than a file or a pipe.
bool stdout_is_terminal();

// Makes the terminal on standard output take cursor-moving and line-erasing sequences. False
// where it cannot (an older Windows console): the caller then writes plain lines.
bool enable_terminal_sequences();

// While it lives, the console shows the program's output as UTF-8 (the tool set's text). A
// terminal elsewhere takes the locale's encoding, UTF-8 on the systems the tools run on; a Windows
// console shows its code page's characters until it is switched, and is switched back after.
class Utf8ConsoleOutput {
 public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  unsigned before_ = 0;  // the code page to go back to; 0: nothing was changed
};

enum class SecretAnswer {
  Answered,    // a whole line was read
  NoTerminal,  // there is no terminal to ask on
  NoAnswer,    // the input ended before the end of a line
};

// Asks `question` on the terminal (not on standard output, which may be a pipe) and reads one
// line with echo off, restoring the terminal afterwards. `answer` keeps at most `keep` bytes of
// the line, without its line end; the caller sees a longer answer as keep bytes.
SecretAnswer ask_without_echo(std::string_view question, std::string& answer, std::size_t keep);

}  // namespace platform
