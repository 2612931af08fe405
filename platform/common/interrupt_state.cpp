/*
 * Acts on each interrupt and reports whether one has come, both through one atomic flag.
 */
#include "platform/common/interrupt_state.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void InterruptWatch::State::interrupt() {
  // The exchange lets just one of two simultaneous interrupts count as first.
  if (interrupted.exchange(true)) {
    std::fflush(stdout);
    std::fputs(last_words.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(exit_code);
  }
  if (first) first();
}

bool InterruptWatch::interrupted() const { return state_->interrupted; }

}  // namespace platform
