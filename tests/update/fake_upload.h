// A stand-in for the upload client in the white-box tests: counts the calls the frame makes and
// fails on request.
#pragma once

#include <atomic>

namespace fake_upload {

struct State {
  std::atomic<int> init_calls{0};
  std::atomic<int> deinit_calls{0};
  std::atomic<int> register_on{0};
  std::atomic<int> register_off{0};
  std::atomic<int> init_result{0};
  std::atomic<int> register_result{0};
};

State& state();
void reset();

}  // namespace fake_upload
