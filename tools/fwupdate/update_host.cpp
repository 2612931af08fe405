#include "tools/fwupdate/update_host.h"

#include <cstring>

#include <brevant.h>
#include "tools/fwupdate/notify_text.h"
#include "tools/fwupdate/password.h"

namespace fwupdate {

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

int UpdateHost::init(Reporter* reporter, int log_level, const std::string& log_path) {
  reporter_ = reporter;
  IPU1_InitLog(static_cast<int8_t>(log_level), log_path.empty() ? nullptr : log_path.c_str());
  const int r = IPU1_UpdateInit();
  if (r != IPU1_INIT_OK) {
    IPU1_UpdateCleanup();
    return r;
  }
  IPU1_RegistUpdateCallback(&UpdateHost::on_notify);
  initialised_ = true;
  return r;
}

void UpdateHost::cleanup() {
  if (!initialised_ || left_running_) return;
  IPU1_RegistUpdateCallback(nullptr);
  IPU1_UpdateCleanup();
  initialised_ = false;
}

void UpdateHost::request_stop() {
  stop_ = true;
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

int32_t UpdateHost::on_notify(UpdateJob* job, UpdateNotify* notify) {
  instance().handle(job, notify);
  return 0;
}

void UpdateHost::announce_locked(int device, Slot& slot, const UpdateJob* job) {
  if (slot.announced) return;
  slot.announced = true;
  reporter_->started(device, job->device_type, field(job->ip, sizeof job->ip), job->port);
}

void UpdateHost::handle(UpdateJob* job, const UpdateNotify* notify) {
  // A progress report for an address that matches no job of ours has no job: nothing to show.
  if (!job) return;
  const int device = job->user_value1;
  std::lock_guard lock(mutex_);
  auto it = slots_.find(device);
  if (it == slots_.end()) return;
  Slot& slot = it->second;
  if (!notify) {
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
  reporter_->notify(device, job->device_type, text, field(notify->ip, sizeof notify->ip), notify->port, notify->value1,
                    notify->value2);
}

JobRecord UpdateHost::run(JobRequest request, std::chrono::milliseconds timeout) {
  const int device = request.device;
  {
    std::lock_guard lock(mutex_);
    slots_[device] = Slot{};
  }
  reporter_->starting(device, request.url, request.user);

  UpdateJob* job = nullptr;
  // File type 1 is the firmware image; the job carries the device number for the callback.
  const int32_t r = IPU1_StartUpdateFile(&job, request.url.c_str(), request.user.c_str(), request.password.c_str(),
                                         request.file.c_str(), 1, request.upgrade_option, device, 0);
  // The password stays only as long as the version may still have to be confirmed.
  if (!request.confirm) wipe(request.password);

  JobRecord record;
  if (job) {
    record.device_type = job->device_type;
    record.ip = field(job->ip, sizeof job->ip);
    record.port = job->port;
  }
  if (r != 1) {
    record.outcome = {JobOutcome::Kind::StartFailed, r, start_message(r)};
    // A failed start may still see the end of a refused connection until the release.
    if (job) IPU1_CleanupUpdateFile(job);
    std::lock_guard lock(mutex_);
    slots_.erase(device);
    reporter_->ended(device, record.outcome);
    return record;
  }

  std::unique_lock lock(mutex_);
  Slot& slot = slots_[device];
  announce_locked(device, slot, job);
  const bool ended = changed_.wait_for(lock, timeout, [&] { return slot.ended; });
  if (ended) {
    if (slot.failed) {
      record.outcome = {JobOutcome::Kind::Failed, static_cast<int>(slot.code), slot.comment};
    } else if (slot.succeeded) {
      record.outcome = {JobOutcome::Kind::Updated, static_cast<int>(slot.code), slot.comment};
    } else {
      record.outcome = {JobOutcome::Kind::Failed, 0, "the device ended the job without reporting a result"};
    }
    lock.unlock();
    IPU1_CleanupUpdateFile(job);
  } else {
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    record.outcome = {JobOutcome::Kind::TimedOut, 0, "the job did not end within " + std::to_string(seconds) + " s"};
    lock.unlock();
    if (record.device_type == 2) {
      // Releasing closes the upload connection and waits for its worker: nothing reads the job
      // afterwards.
      IPU1_CleanupUpdateFile(job);
    } else {
      // The upgrade worker is still inside the upgrade library and reads the job: it must stay.
      left_running_ = true;
    }
  }
  if (request.confirm && record.outcome.kind == JobOutcome::Kind::Updated)
    record.outcome = confirm(device, request, *request.confirm);
  wipe(request.password);
  lock.lock();
  slots_.erase(device);
  reporter_->ended(device, record.outcome);
  return record;
}

JobOutcome UpdateHost::confirm(int device, const JobRequest& request, const ConfirmPlan& plan) {
  const ConfirmResult c =
      confirm_version(request.url, request.user, request.password, plan,
                      [&](const ConfirmStatus& s) { reporter_->confirming(device, plan.expected, s); });
  const std::string want = std::to_string(plan.expected);
  switch (c.kind) {
    case ConfirmResult::Kind::Confirmed:
      return {JobOutcome::Kind::Confirmed, plan.expected, "firmware version " + want};
    case ConfirmResult::Kind::Unchanged:
      return {JobOutcome::Kind::Unchanged, c.last.seen.value_or(0),
              std::string(c.last.went_away ? "the device came back with" : "the device still reports") +
                  " firmware version " + std::to_string(c.last.seen.value_or(0)) + ", not " + want};
    case ConfirmResult::Kind::Unknown: break;
  }
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(plan.bound).count());
  std::string detail = " (no version seen)";
  if (c.last.seen && !c.last.went_away)
    detail = " (it still reports " + std::to_string(*c.last.seen) + " and has not restarted)";
  else if (c.last.seen) detail = " (last seen " + std::to_string(*c.last.seen) + ")";
  return {JobOutcome::Kind::Unknown, 0,
          "the device reported no firmware version " + want + " within " + std::to_string(seconds) + " s" + detail};
}

}  // namespace fwupdate
