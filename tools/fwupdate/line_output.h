// fwupdate's output on a pipe or a file: one plain line per thing that happens, no terminal
// sequences. Between a job's start and the device's first word, a line of signs of life every
// `alive_every` (10 s); while a version is confirmed, a line when what the device says changes
// and every 10 s while it does not.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "site/event_text.h"
#include "site/events.h"

namespace fwupdate {

class LineOutput : public site::Sink {
 public:
  // `batch`: lines name their device. Output goes to `out` (not owned).
  LineOutput(bool batch, std::FILE* out, std::chrono::milliseconds alive_every = std::chrono::seconds(10));
  void on_event(const site::Event& event) override;

 private:
  void line(const std::string& text);

  std::FILE* const out_;
  const std::chrono::milliseconds alive_every_;
  site::Labels labels_;
  std::map<int, std::chrono::milliseconds> alive_said_;  // device -> elapsed at its last signs-of-life line
  // device -> what the last confirmation line said, and when
  std::map<int, std::pair<std::string, std::chrono::seconds>> confirm_said_;
};

}  // namespace fwupdate
