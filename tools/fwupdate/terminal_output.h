// fwupdate's output on a terminal: a progress bar per running device, redrawn in place below the
// lines that stay. Between a job's start and the device's first word the bar moves back and
// forth with the firmware size and the time so far, redrawn four times a second by a thread of
// this output's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "site/event_text.h"
#include "site/events.h"

namespace fwupdate {

class TerminalOutput : public site::Sink {
 public:
  // `batch`: lines name their device. Output goes to `out` (not owned).
  TerminalOutput(bool batch, std::FILE* out);
  ~TerminalOutput() override;
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  void on_event(const site::Event& event) override;

 private:
  struct Row {
    std::string label;
    int percent = -1;
    std::string status;
  };
  // A job whose device has not said anything yet: the moving bar.
  struct Waiting {
    site::JobWaiting::Phase phase = site::JobWaiting::Phase::Asking;
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point since;
  };
  void line_locked(const std::string& text);  // a permanent line above the bars
  void erase_bars_locked();
  void draw_bars_locked();
  void redraw_locked();
  void ticker();

  std::mutex mutex_;
  std::FILE* const out_;
  site::Labels labels_;
  std::map<int, Row> rows_;  // running devices, in device order
  std::map<int, Waiting> waiting_;
  int drawn_ = 0;      // bar lines on screen below the permanent lines
  unsigned tick_ = 0;  // redraws so far: the moving bar's position
  bool stopping_ = false;
  std::condition_variable tick_cv_;
  // Started with the first job, on the events' thread: it inherits that thread's blocked signals.
  std::thread ticker_;
};

}  // namespace fwupdate
