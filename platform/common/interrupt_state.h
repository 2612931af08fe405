// What the two bodies of the interrupt watch share: the count of interrupts and what each one
// does. Private to platform/.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/console.h"

namespace platform {

struct InterruptWatch::State {
  State(std::function<void()> first_call, std::string words, int code)
      : first(std::move(first_call)), last_words(std::move(words)), exit_code(code) {}

  // One interrupt: the first calls `first`, the second ends the process.
  void interrupt();

  std::function<void()> first;
  const std::string last_words;
  const int exit_code;
  std::atomic<bool> interrupted{false};
};

}  // namespace platform
