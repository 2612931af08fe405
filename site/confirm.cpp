#include "site/confirm.h"

#include <thread>

#include "site/device_info.h"

namespace site {

ConfirmResult confirm_version(const std::string& url, const std::string& user, const std::string& password,
                              const ConfirmPlan& plan, const std::function<void(const ConfirmStatus&)>& progress) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto deadline = start + plan.bound;
  ConfirmStatus status;
  for (;;) {
    const FirmwareAnswer a = ask_firmware(url, user, password);
    status.elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start);
    status.away = !a.version;
    if (a.version) status.seen = a.version;
    // Only a device that did not answer at all has gone away (rebooting); a refused query is an
    // answer without a version.
    if (!a.version && no_answer(a.result)) status.went_away = true;
    if (progress) progress(status);
    if (a.version && *a.version == plan.expected) return {ConfirmResult::Kind::Confirmed, status};
    // Back after going away, and still another version: the new firmware did not take.
    if (a.version && status.went_away) return {ConfirmResult::Kind::Unchanged, status};
    const auto now = clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<clock::duration>(plan.every, deadline - now));
  }
  // The bound has passed without the new version. A device that never went away may not have
  // restarted yet (it goes on running its old firmware while it writes the new one), and one
  // that is away now may still come back with it: neither outcome is known.
  return {ConfirmResult::Kind::Unknown, status};
}

}  // namespace site
