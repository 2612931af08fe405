/*
 * Replaces the upload client's functions with ones that count calls in a single static state or
 * simply fail. That state outlives each test, so reset() must run before counts are compared.
 */
#include "tests/update/fake_upload.h"

#include "update/upload_link.h"

namespace fake_upload {

State& state() {
  static State s;
  return s;
}

void reset() {
  State& s = state();
  s.init_calls = s.deinit_calls = s.register_on = s.register_off = 0;
  s.init_result = s.register_result = 0;
}

}  // namespace fake_upload

namespace brevant::upload {

int32_t init() {
  ++fake_upload::state().init_calls;
  return fake_upload::state().init_result;
}
void deinit() { ++fake_upload::state().deinit_calls; }
int32_t register_notify(bool on) {
  ++(on ? fake_upload::state().register_on : fake_upload::state().register_off);
  return fake_upload::state().register_result;
}
int32_t open(UpdateJob* job) {
  // Clearing the context along with the failure leaves no stale pointer in the job.
  job->context = nullptr;
  return -2;
}
int32_t connect(UpdateJob*, int32_t) { return -1; }
int32_t upload(UpdateJob*) { return -1; }
void remove(UpdateJob* job) { job->context = nullptr; }

}  // namespace brevant::upload
