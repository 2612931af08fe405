// fwupdate's output for scripts: one JSON object per line for each thing that happens
// ("starting", "alive", "started", "progress", "reply", "confirming", "end", "note", and the
// batch's "summary"). Signs of life ("alive") come every `alive_every` (10 s) until the
// device's first word.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "site/events.h"

namespace fwupdate {

class JsonOutput : public site::Sink {
 public:
  // `batch`: the run ends with a "summary" event. Output goes to `out` (not owned).
  JsonOutput(bool batch, std::FILE* out, std::chrono::milliseconds alive_every = std::chrono::seconds(10));
  void on_event(const site::Event& event) override;

 private:
  void emit(const nlohmann::json& object);

  const bool batch_;
  std::FILE* const out_;
  const std::chrono::milliseconds alive_every_;
  std::map<int, std::chrono::milliseconds> alive_said_;  // device -> elapsed at its last "alive"
};

}  // namespace fwupdate
