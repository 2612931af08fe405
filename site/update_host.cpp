#include "site/update_host.h"

#include <cstring>

#include "site/notify_text.h"

namespace site {

namespace {

std::string field(const char* text, std::size_t width) { return std::string(text, ::strnlen(text, width)); }

std::string start_message(int code) {
  char text[1024] = {};
  IPU1_GetMessageFromStartUpdateFileError(code, text, sizeof text);
  return field(text, sizeof text);
}

}  // namespace

UpdateHost& UpdateHost::instance() {
  static UpdateHost host;
  return host;
}

int UpdateHost::init(const NotifyRoute& route, int log_level, const std::string& log_path) {
  IPU1_InitLog(static_cast<int8_t>(log_level), log_path.empty() ? nullptr : log_path.c_str());
  const int r = IPU1_UpdateInit();
  if (r != IPU1_INIT_OK) {
    IPU1_UpdateCleanup();
    return r;
  }
  if (route.is_window()) IPU1_RegistNotifyMessage(route.window, route.message);
  else IPU1_RegistUpdateCallback(&UpdateHost::on_notify);
  release_on_end_ = route.is_window();
  initialised_ = true;
  return r;
}

void UpdateHost::cleanup() {
  if (!initialised_ || left_running_) return;
  IPU1_RegistUpdateCallback(nullptr);
  IPU1_UpdateCleanup();
  initialised_ = false;
}

int32_t UpdateHost::on_notify(UpdateJob* job, UpdateNotify* notify) {
  instance().handle(job, notify);
  return 0;
}

intptr_t UpdateHost::window_message(uintptr_t wparam, intptr_t lparam) {
  // wParam: where the record's address lies (a null address at the end of a job); lParam: the job.
  const auto* location = reinterpret_cast<UpdateNotify* const*>(wparam);
  instance().handle(reinterpret_cast<UpdateJob*>(lparam), location ? *location : nullptr);
  return 0;
}

void UpdateHost::announce_locked(int device, Slot& slot, const UpdateJob* job) {
  if (slot.announced) return;
  slot.announced = true;
  slot.observer->started(device, job->device_type, field(job->ip, sizeof job->ip), job->port);
}

void UpdateHost::handle(UpdateJob* job, const UpdateNotify* notify) {
  // A progress report for an address that matches no job of ours has no job: nothing to show.
  if (!job) return;
  const int device = job->user_value1;
  std::unique_lock lock(mutex_);
  auto it = slots_.find({job->user_value2, device});
  if (it == slots_.end()) return;
  Slot& slot = it->second;
  if (!notify) {
    // The window route: released here, once run() has what it needs of the job and while it
    // still waits for it; otherwise run() releases it. run() is told of the end only once the
    // release is done, so that a run that has ended has no job of its own left.
    const bool release = release_on_end_ && slot.taken && !slot.runner_keeps;
    if (release) {
      slot.released = true;  // from now on run() waits for this end, whatever its bound
      lock.unlock();
      IPU1_CleanupUpdateFile(job);
      --live_jobs_;
      lock.lock();
    }
    slot.ended = true;
    changed_.notify_all();
    return;
  }
  announce_locked(device, slot, job);
  const std::string text = field(notify->text, sizeof notify->text);
  const NotifyText t = parse_notify_text(text);
  switch (verdict_of(t)) {
    case Verdict::Failure:
      if (!slot.failed) {
        slot.failed = true;
        slot.code = t.data.value_or(notify->value1);
        slot.comment = t.comment;
      }
      break;
    case Verdict::Success:
      if (!slot.succeeded && !slot.failed) {
        slot.succeeded = true;
        slot.code = t.data.value_or(notify->value1);
        slot.comment = t.comment;
      }
      break;
    case Verdict::None: break;
  }
  slot.observer->reply(device, job->device_type, text, field(notify->ip, sizeof notify->ip), notify->port,
                       notify->value1, notify->value2);
}

JobRecord UpdateHost::run(const JobRequest& request, const std::string& password, std::chrono::milliseconds timeout,
                          JobObserver& observer) {
  const std::pair<int, int> key{request.run, request.device};
  {
    std::lock_guard lock(mutex_);
    slots_[key] = Slot{};
    slots_[key].observer = &observer;
  }

  UpdateJob* job = nullptr;
  // File type 1 is the firmware image; the job carries the run and device numbers for the
  // notifications.
  const int32_t r = IPU1_StartUpdateFile(&job, request.url.c_str(), request.user.c_str(), password.c_str(),
                                         request.file.c_str(), 1, request.upgrade_option, request.device, request.run);
  if (job) ++live_jobs_;

  JobRecord record;
  if (job) {
    record.device_type = job->device_type;
    record.ip = field(job->ip, sizeof job->ip);
    record.port = job->port;
  }
  if (r != 1) {
    record.outcome = {JobOutcome::Kind::StartFailed, r, start_message(r)};
    // A failed start may still see the end of a refused connection until the release.
    if (job) {
      IPU1_CleanupUpdateFile(job);
      --live_jobs_;
    }
    std::lock_guard lock(mutex_);
    slots_.erase(key);
    return record;
  }

  std::unique_lock lock(mutex_);
  Slot& slot = slots_[key];
  announce_locked(request.device, slot, job);
  slot.taken = true;
  bool ended = changed_.wait_for(lock, timeout, [&] { return slot.ended; });
  if (!ended && slot.released) {
    // Its end came at the bound and the window procedure is releasing it: a moment's wait.
    changed_.wait(lock, [&] { return slot.ended; });
    ended = true;
  }
  if (ended) {
    if (slot.failed) {
      record.outcome = {JobOutcome::Kind::Failed, static_cast<int>(slot.code), slot.comment};
    } else if (slot.succeeded) {
      record.outcome = {JobOutcome::Kind::Updated, static_cast<int>(slot.code), slot.comment};
    } else {
      record.outcome = {JobOutcome::Kind::Failed, 0, "the device ended the job without reporting a result"};
    }
    const bool released = slot.released;
    lock.unlock();
    if (!released) {
      IPU1_CleanupUpdateFile(job);
      --live_jobs_;
    }
  } else {
    // An end that comes from now on leaves the job to this thread.
    slot.runner_keeps = true;
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    record.outcome = {JobOutcome::Kind::TimedOut, 0, "the job did not end within " + std::to_string(seconds) + " s"};
    lock.unlock();
    if (record.device_type == 2) {
      // Releasing closes the upload connection and waits for its worker: nothing reads the job
      // afterwards.
      IPU1_CleanupUpdateFile(job);
      --live_jobs_;
    } else {
      // The upgrade worker is still inside the upgrade library and reads the job: it must stay.
      left_running_ = true;
    }
  }
  lock.lock();
  slots_.erase(key);
  return record;
}

}  // namespace site
