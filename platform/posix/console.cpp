#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/common/interrupt_state.h"

namespace platform {

namespace {

// SIGINT and SIGTERM are blocked and taken by sigwait on a thread of the watch; SIGUSR2 is the
// watch's own signal to that thread that it should end.
struct PosixWatch {
  sigset_t set{};
  sigset_t before{};  // the creating thread's mask, given back at the watch's end
  std::atomic<bool> done{false};
  std::thread thread;
};

// One watch at a time: its thread and signal set live here, beside the shared state.
PosixWatch* g_watch = nullptr;

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> first, std::string last_words, int exit_code)
    : state_(std::make_unique<State>(std::move(first), std::move(last_words), exit_code)) {
  auto* w = new PosixWatch;
  sigemptyset(&w->set);
  sigaddset(&w->set, SIGINT);
  sigaddset(&w->set, SIGTERM);
  sigaddset(&w->set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &w->set, &w->before);
  State* state = state_.get();
  w->thread = std::thread([w, state] {
    for (;;) {
      int sig = 0;
      if (sigwait(&w->set, &sig) != 0) continue;
      if (sig == SIGUSR2 && w->done) return;
      if (sig == SIGINT || sig == SIGTERM) state->interrupt();
    }
  });
  g_watch = w;
}

InterruptWatch::~InterruptWatch() {
  PosixWatch* w = g_watch;
  g_watch = nullptr;
  if (!w) return;
  w->done = true;
  pthread_kill(w->thread.native_handle(), SIGUSR2);
  w->thread.join();
  pthread_sigmask(SIG_SETMASK, &w->before, nullptr);
  delete w;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool enable_terminal_sequences() { return true; }

Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

SecretAnswer ask_without_echo(std::string_view question, std::string& answer, std::size_t keep) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SecretAnswer::NoTerminal;
  (void)!::write(fd, question.data(), question.size());
  termios saved{};
  const bool have_tty = ::tcgetattr(fd, &saved) == 0;
  if (have_tty) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;  // the line end still shows, so the next output starts a line
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  answer.clear();
  bool whole = false;
  for (;;) {
    char c = 0;
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (c == '\n') {
      whole = true;
      break;
    }
    if (answer.size() < keep) answer.push_back(c);
  }
  if (have_tty) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  while (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return whole ? SecretAnswer::Answered : SecretAnswer::NoAnswer;
}

}  // namespace platform
