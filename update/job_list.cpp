// The library-wide job list and the host's notification target.
#include <algorithm>

#include "update/update_internal.h"

namespace brevant {
namespace {

std::mutex g_list_ref_mutex;  // guards the library-wide reference only
// Null until set_job_list stores a list, so users of job_list() test for null. A copy taken there
// keeps its list alive even if the global reference is replaced meanwhile.
std::shared_ptr<JobList> g_list;

}  // namespace

void JobList::add(UpdateJob* job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(job);
}

void JobList::remove(UpdateJob* job) {
  std::lock_guard lock(mutex_);
  jobs_.remove(job);
}

// Both port and address must match, and the first match in list order wins. The lock covers only
// the search; the returned pointer puts no hold on the job.
UpdateJob* JobList::find(std::string_view ip, int32_t port) {
  std::lock_guard lock(mutex_);
  for (UpdateJob* job : jobs_)
    if (job->port == port && field_text(job->ip) == ip) return job;
  return nullptr;
}

void JobList::set_address(UpdateJob* job, std::string_view ip, int32_t port) {
  // Taken under the list's lock so that find never compares against a half-written address or a
  // new address with the old port.
  std::lock_guard lock(mutex_);
  copy_text(job->ip, ip);
  job->port = port;
}

std::size_t JobList::count() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobList::clear() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

int32_t JobList::deliver(UpdateJob* job, UpdateNotify* notify) {
  // Loaded once, so the null test and the call see the same pointer. mutex_ is not held here, so
  // the callback can call back into the list without deadlock.
  const UpdateNotifyCallback callback = notify_callback.load();
  if (callback == nullptr) return 0;
  return callback(job, notify);
}

std::shared_ptr<JobList> job_list() {
  std::lock_guard lock(g_list_ref_mutex);
  return g_list;
}

void set_job_list(std::shared_ptr<JobList> list) {
  std::lock_guard lock(g_list_ref_mutex);
  g_list = std::move(list);
}

int32_t deliver(UpdateJob* job, UpdateNotify* notify) {
  // A null job, or one with no hold on record, has no use to count and goes straight to the list.
  if (JobHoldPtr hold = job != nullptr ? job_hold(job) : nullptr) return deliver(hold, notify);
  const std::shared_ptr<JobList> list = job_list();
  return list ? list->deliver(job, notify) : 0;
}

int32_t deliver(const JobHoldPtr& hold, UpdateNotify* notify) {
  // A released job is notified no more; one released during this notification is released
  // for good when it returns.
  if (!hold || !enter_job(hold)) return 0;
  const std::shared_ptr<JobList> list = job_list();
  const int32_t result = list ? list->deliver(hold->job, notify) : 0;
  // Pairs with the successful enter_job above. It may complete a pending release and delete the
  // job, so nothing after it may touch the job.
  leave_job(hold);
  return result;
}

int32_t BREVANT_CALL MessageNotifyCallback(UpdateJob* job, UpdateNotify* notify) {
  const std::shared_ptr<JobList> list = job_list();
  if (!list) return 0;
  const HMSGWND window = list->notify_window.load();
  if (window == nullptr) return 0;
  // The window procedure reads the record through one more indirection; the location lives
  // until the send returns, like the record itself.
  UpdateNotify* location = notify;
  return static_cast<int32_t>(MsgWindowSend(window, list->notify_message.load(), reinterpret_cast<uintptr_t>(&location),
                                            reinterpret_cast<intptr_t>(job)));
}

}  // namespace brevant

extern "C" BREVANT_API int32_t BREVANT_CALL IPU1_RegistUpdateCallback(UpdateNotifyCallback callback) {
  if (const auto list = brevant::job_list()) list->notify_callback.store(callback);
  return 1;
}

extern "C" BREVANT_API int32_t BREVANT_CALL IPU1_RegistNotifyMessage(HMSGWND window, uint32_t message) {
  if (const auto list = brevant::job_list()) {
    // Window and message go in before the callback, so a notification that already sees
    // MessageNotifyCallback finds them set.
    list->notify_window.store(window);
    list->notify_message.store(message);
    list->notify_callback.store(&brevant::MessageNotifyCallback);
  }
  return 1;
}
