// The type-2 road's calls to the upload client libtarnis.so, and the client's notifications of
// device replies and of the end of a connection, handed on to the host.
#include <tarnis.h>
#include "update/update_internal.h"
#include "update/upload_link.h"

namespace brevant {
namespace {

// Runs on the worker thread of the job's connection.
void TarnisNotifyCallback(_tagTarnisContext* context, _tagTTARNISNOTIFY* reply) {
  if (context == nullptr) return;
  // A job already released has no hold any more: its connection's last words are dropped.
  const JobHoldPtr hold = job_hold(static_cast<UpdateJob*>(context->pUserData));
  if (reply == nullptr) {
    deliver(hold, nullptr);
    return;
  }
  UpdateNotify notify{};
  copy_text(notify.ip, field_text(context->szAddress));
  notify.port = context->nPort;
  // The reply's text may fill its whole field without a terminator: the copy is bounded.
  copy_text(notify.text, field_text(reply->szText));
  notify.value1 = reply->nValue1;
  notify.value2 = reply->nValue2;
  deliver(hold, &notify);
}

}  // namespace

namespace upload {

int32_t init() { return tarnis_Init(); }

void deinit() { tarnis_DeInit(); }

int32_t register_notify(bool on) { return tarnis_RegistNotifyCallback(on ? &TarnisNotifyCallback : nullptr); }

int32_t open(UpdateJob* job) {
  _tagTarnisContext* context = nullptr;
  const int32_t result = tarnis_Open(&context, nullptr);
  if (result != 0) {
    if (context != nullptr) tarnis_Remove(context);
    job->context = nullptr;
    return result;
  }
  context->pUserData = job;
  job->context = context;
  return 0;
}

int32_t connect(UpdateJob* job, int32_t seconds) {
  if (job->context == nullptr) return -1;
  return tarnis_Connect(job->context, job->ip, job->port, seconds);
}

int32_t upload(UpdateJob* job) {
  if (job->context == nullptr) return -1;
  return tarnis_Upload(job->context, job->file, job->id, job->password);
}

void remove(UpdateJob* job) {
  if (job->context == nullptr) return;
  // No notification for the context starts after this; called from inside one (on the
  // connection's worker) it does not wait for the worker.
  tarnis_Remove(job->context);
  job->context = nullptr;
}

}  // namespace upload
}  // namespace brevant
