// Stand-in for the upload client while libtarnis.so is not part of the build: it starts and
// stops nothing, and every type-2 connection fails to open (the start call then gives -9999).
#include "upload_link.h"

namespace brevant::upload {

int32_t init() { return 0; }
void deinit() {}
int32_t register_notify(bool) { return 0; }
int32_t open(UpdateJob* job) {
  job->context = nullptr;
  return -2;
}
int32_t connect(UpdateJob*, int32_t) { return -1; }
int32_t upload(UpdateJob*, const char*, const char*, const char*) { return -1; }
void remove(UpdateJob* job) { job->context = nullptr; }

}  // namespace brevant::upload
