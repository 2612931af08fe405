// The release of jobs. The host releases a job with IPU1_CleanupUpdateFile, possibly from inside
// one of the job's own notifications: in its callback (on the notifying thread), or in its window
// procedure while the notifying thread waits in the send for it, on whatever thread the window
// runs. So the release never waits for anything that uses the job. Each use (a notification
// being delivered, the start call) is counted; a release asked for during a use is completed by
// the thread that ends the last use, right after it. A type-1 job's memory stays until its
// upgrade worker no longer reads it; a release outside every notification waits (bounded) for
// that, as the host may expect the upgrade to be over when it returns.
#include <chrono>
#include <condition_variable>
#include <map>

#include "update/update_internal.h"
#include "update/upload_link.h"

namespace brevant {

namespace {

// How long a release made outside every notification of a type-1 job waits for the job's
// worker to finish with the job (a host that releases a job before its end-of-job
// notification). Past it, the worker frees the job when it is done.
constexpr auto kWorkerBound = std::chrono::seconds(30);

std::mutex g_holds_mutex;
std::condition_variable g_worker_done;  // a worker has finished with its job
std::map<UpdateJob*, JobHoldPtr>& holds() {
  static auto* map = new std::map<UpdateJob*, JobHoldPtr>;  // workers may outlast statics
  return *map;
}

// Closes the job's connection and unlists it; frees it unless its worker still reads it. Runs
// once, on the thread that claimed the release. Until it marks the job finished, a worker that
// stops reading leaves the job alone, so the job stays valid here even after a timed-out wait.
void finish_release(const JobHoldPtr& hold) {
  UpdateJob* job = hold->job;
  // On a connection's worker (inside its notification) tarnis_Remove does not wait for itself.
  if (job->device_type == 2 && job->context != nullptr) upload::remove(job);
  if (const auto list = job_list()) list->remove(job);
  std::memset(job->password, 0, sizeof job->password);
  bool free_now;
  {
    std::lock_guard lock(g_holds_mutex);
    hold->finished = true;
    free_now = !hold->worker_reads;
    holds().erase(job);
  }
  if (free_now) delete job;
}

}  // namespace

void hold_job(UpdateJob* job) {
  auto hold = std::make_shared<JobHold>();
  hold->job = job;
  std::lock_guard lock(g_holds_mutex);
  holds()[job] = std::move(hold);
}

JobHoldPtr job_hold(UpdateJob* job) {
  std::lock_guard lock(g_holds_mutex);
  const auto it = holds().find(job);
  return it != holds().end() ? it->second : nullptr;
}

bool enter_job(const JobHoldPtr& hold) {
  std::lock_guard lock(g_holds_mutex);
  if (hold->released) return false;
  ++hold->uses;
  return true;
}

void leave_job(const JobHoldPtr& hold) {
  bool finish = false;
  {
    std::lock_guard lock(g_holds_mutex);
    finish = --hold->uses == 0 && hold->released && !hold->claimed;
    if (finish) hold->claimed = true;
  }
  if (finish) finish_release(hold);
}

void release_job(UpdateJob* job) {
  const JobHoldPtr hold = job_hold(job);
  if (!hold) return;  // not a job of this library, or released already
  {
    std::unique_lock lock(g_holds_mutex);
    if (hold->released) return;
    hold->released = true;       // no use begins from here on
    if (hold->uses > 0) return;  // completed when the last use ends
    // Not inside a notification of the job: its worker, if it still runs, waits for nothing of
    // the caller's (its notifications see the release and return at once).
    g_worker_done.wait_for(lock, kWorkerBound, [&] { return !hold->worker_reads; });
    hold->claimed = true;
  }
  finish_release(hold);
}

void worker_reads_job(const JobHoldPtr& hold, bool reads) {
  bool free_now = false;
  {
    std::lock_guard lock(g_holds_mutex);
    hold->worker_reads = reads;
    free_now = !reads && hold->finished;
  }
  g_worker_done.notify_all();
  if (free_now) delete hold->job;
}

}  // namespace brevant
