/* The public header compiled as C: records, constants and exports as a C host sees them. */
#include <stddef.h>
#include <string.h>

#include <brevant.h>

static int32_t BREVANT_CALL c_host_notify(UpdateJob* job, UpdateNotify* notify) {
  /* In C the && expression is an int of 1 or 0, so the check below can compare the callback's
     return with exactly 1. */
  return job != NULL && notify != NULL;
}

int brevant_c_header_check(void) {
  UpdateJob job;
  /* The initialisers are positional, so a field moved or retyped in the header can stop this line
     from compiling as C. */
  UpdateNotify notify = {{0}, 0, {0}, 0, 0};
  ErrorTrace trace = {NULL, 0, NULL, 0, 0};
  Package* package = NULL;
  HMSGWND window = NULL;
  UpdateNotifyCallback callback = &c_host_notify;
  char text[64];
  int ok = 1;
  memset(&job, 0, sizeof job);
  /* Folding with &= lets later lines run after a failure, yet a single 0 keeps ok at 0. */
  ok &= sizeof(job.url) == 200 && sizeof(job.file) == 2048 && offsetof(UpdateJob, port) == 3680;
  ok &= sizeof(notify) == 2160 && offsetof(UpdateNotify, text) == 104;
  ok &= IPU1_PKG_NEGATIVE_INDEX == -999 && IPU1_INIT_OK == 1;
  ok &= callback(&job, &notify) == 1 && window == NULL && trace.codes == NULL;
  ok &= IPU1_OpenPackage(NULL, &package) == 0 && package == NULL;
  ok &= IPU1_GetMessageFromStartUpdateFileError(-1, text, (int32_t)sizeof text) == 1;
  return ok;
}
