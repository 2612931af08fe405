// The type-1 road after the start call: one worker thread per job runs the upgrade library's
// UpGradeEx and reports its result; the library's progress reports become notifications.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "update/update_internal.h"

namespace brevant {
namespace {

constexpr int32_t kUpgradePort = 4004;
constexpr int kModeNormal = 176;

// Handed to one worker thread, which owns it. `password` directly follows `id`: the pair is
// handed to the upgrade library as one block.
struct UpgradeTask {
  UpdateJob* job;
  char id[100];
  char password[100];
  int32_t mode;
  int32_t result;
};
static_assert(offsetof(UpgradeTask, password) == offsetof(UpgradeTask, id) + 100);

void wipe(void* data, std::size_t size) {
  auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// The worker threads of the library. A worker is joined by the library's cleanup or, once it has
// finished, when the next worker starts; the release of its job never waits for it.
class Workers {
 public:
  bool start(std::function<void()> body) {
    std::vector<std::thread> finished;
    bool started = true;
    {
      std::lock_guard lock(mutex_);
      take_finished(finished);
      auto entry = std::make_shared<Entry>();
      try {
        entry->thread = std::thread([this, entry, body = std::move(body)] {
          body();
          std::lock_guard done_lock(mutex_);
          entry->done = true;
        });
        entries_.push_back(std::move(entry));
      } catch (...) {
        started = false;
      }
    }
    join_or_detach(finished);
    return started;
  }

  void join_all() {
    join_where([](const Entry&) { return true; });
  }

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };

  // Moves the threads of finished workers out (to be joined by the caller after unlocking).
  void take_finished(std::vector<std::thread>& out) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if ((*it)->done) {
        out.push_back(std::move((*it)->thread));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void join_or_detach(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
      if (!t.joinable()) continue;
      // A host that ends the library from within a notification runs on a worker itself,
      // which may not wait for itself.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }

  template <typename Pred>
  void join_where(Pred pred) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (pred(**it)) {
          threads.push_back(std::move((*it)->thread));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    join_or_detach(threads);
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

Workers& workers() {
  static Workers* w = new Workers;  // lives as long as the process: workers may outlast statics
  return *w;
}

void UpgradeWorker(UpgradeTask* task, const JobHoldPtr& hold) {
  UpdateJob* job = task->job;
  std::array<unsigned char, 16> digest{};
  if (task->id[0] != '\0')
    digest = CredentialDigest(field_text(task->id), field_text(task->password), field_text(job->mac));
  const UpGradeExFn upgrade = bound_upgrade();
  task->result = upgrade != nullptr ? upgrade(job->ip, task->id, digest.data(), job->file, task->mode)
                                    : static_cast<int32_t>(IPMESTRAL_ERR_NOT_REACHABLE);
  wipe(digest.data(), digest.size());
  UpdateNotify notify{};
  build_result_notify(job, task->result, &notify);
  wipe(task, sizeof *task);
  delete task;
  // From here on the job is only named, and the host may release it from inside either
  // notification; its memory stays until both have returned.
  deliver(hold, &notify);
  deliver(hold, nullptr);
  worker_reads_job(hold, false);
}

}  // namespace

void build_result_notify(const UpdateJob* job, int32_t result, UpdateNotify* notify) {
  *notify = UpdateNotify{};
  copy_text(notify->ip, field_text(job->ip));
  notify->port = kUpgradePort;
  if (result > 0) {
    const char* comment = result == 1 ? "update success" : result == 2 ? "update skip" : "";
    std::snprintf(notify->text, sizeof notify->text, "action=firm&status=ok&data=%d&comment=%s",
                  static_cast<int>(result), comment);
  } else {
    char comment[1024];
    device_message(result, comment, sizeof comment);
    std::snprintf(notify->text, sizeof notify->text, "action=firm&status=fail&data=%d&comment=%s",
                  static_cast<int>(result), comment);
  }
}

int StartUpgradeWorker(UpdateJob* job, const char* id, const char* password) {
  auto* task = new UpgradeTask{};
  task->job = job;
  copy_text(task->id, id);
  copy_text(task->password, password);
  task->mode = kModeNormal;
  const auto discard = [task] {
    wipe(task, sizeof *task);
    delete task;
  };
  const JobHoldPtr hold = job_hold(job);
  if (job->file_type != 1 || !hold) {
    discard();
    return -1;
  }
  task->mode = kModeNormal + (job->upgrade_option != 0 ? 1 : 0);
  worker_reads_job(hold, true);
  if (!workers().start([task, hold] { UpgradeWorker(task, hold); })) {
    discard();
    worker_reads_job(hold, false);
    return -2;
  }
  return 1;
}

void join_all_workers() { workers().join_all(); }

int IPMESTRAL_CALL UpgradeProgressCallback(const char* address, int progress, int extra) {
  UpdateNotify notify{};
  copy_text(notify.ip, address);
  notify.port = kUpgradePort;
  std::snprintf(notify.text, sizeof notify.text, "action=progress&status=do&data=%d&ui_prog=%d", progress, progress);
  notify.value1 = progress;
  notify.value2 = extra;
  const std::shared_ptr<JobList> list = job_list();
  if (!list) return 0;
  UpdateJob* job = list->find(address == nullptr ? std::string_view() : std::string_view(address), kUpgradePort);
  return deliver(job, &notify);
}

}  // namespace brevant
