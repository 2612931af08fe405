// After a device has reported a successful update: polls its firmware version over CGI until it
// reports the expected one, or it went away and came back with another, or the bound passes.
// A device that answers is no proof: only the version it reports is. Its old version before it
// has gone away proves nothing either: a device may go on running its old firmware for a while
// after it has reported success, so "unchanged" needs a restart seen in between.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace site {

struct ConfirmStatus {
  std::optional<int> seen;  // the version last reported
  bool away = false;        // the device did not answer the last poll
  bool went_away = false;   // it did not answer at least once since the update
  std::chrono::seconds elapsed{0};
};

struct ConfirmResult {
  enum class Kind { Confirmed, Unchanged, Unknown } kind = Kind::Unknown;
  ConfirmStatus last;
};

struct ConfirmPlan {
  int expected = 0;
  std::chrono::milliseconds bound{std::chrono::minutes(10)};
  std::chrono::milliseconds every{std::chrono::seconds(1)};  // between polls
};

// `progress` is called after every poll.
ConfirmResult confirm_version(const std::string& url, const std::string& user, const std::string& password,
                              const ConfirmPlan& plan, const std::function<void(const ConfirmStatus&)>& progress);

}  // namespace site
