// A password typed in the window: held in memory only, its bytes overwritten when it is
// replaced or let go, never copied into a text the window shows, saves or logs.
#pragma once

#include <string>
#include <utility>

namespace siteupdater {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  Secret& operator=(Secret other) noexcept {
    wipe();
    value_.swap(other.value_);
    return *this;
  }
  ~Secret() { wipe(); }

  bool empty() const { return value_.empty(); }
  // For the one call that hands it on (the update library keeps its own copy).
  const std::string& reveal() const { return value_; }

  void wipe() {
    volatile char* p = value_.data();
    for (std::size_t i = 0; i < value_.size(); ++i) p[i] = 0;
    value_.clear();
  }

 private:
  std::string value_;
};

}  // namespace siteupdater
