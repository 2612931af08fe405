// How far `fwupdate scan` has come, on a terminal: one line redrawn in place ("scanning 4096
// addresses: 1200 asked, 3 devices"), cleared before the table is printed.
#pragma once

#include <cstdio>

#include "site/events.h"

namespace fwupdate {

class ScanProgressOutput : public site::Sink {
 public:
  explicit ScanProgressOutput(std::FILE* out) : out_(out) {}
  void on_event(const site::Event& event) override;
  // Clears the progress line. After the last event.
  void clear();

 private:
  std::FILE* const out_;
  bool shown_ = false;
};

}  // namespace fwupdate
