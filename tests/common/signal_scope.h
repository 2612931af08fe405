// Sets a signal's disposition for the length of a test and puts the previous one back, and
// tells whether a signal's disposition is a given handler (SIG_DFL, SIG_IGN or a function).
#pragma once

#include <signal.h>

namespace testsignal {

using Handler = void (*)(int);

inline bool disposition_is(int signal, Handler handler) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == handler;
}

class Scope {
 public:
  Scope(int signal, Handler handler) : signal_(signal) {
    struct sigaction set {};
    set.sa_handler = handler;
    sigemptyset(&set.sa_mask);
    ::sigaction(signal_, &set, &previous_);
  }
  ~Scope() { ::sigaction(signal_, &previous_, nullptr); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

}  // namespace testsignal
