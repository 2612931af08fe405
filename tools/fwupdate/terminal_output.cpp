#include "tools/fwupdate/terminal_output.h"

#include <algorithm>
#include <type_traits>

#include "site/notify_text.h"

namespace fwupdate {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);

}  // namespace

TerminalOutput::TerminalOutput(bool batch, std::FILE* out) : out_(out), labels_(batch) {}

TerminalOutput::~TerminalOutput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  tick_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void TerminalOutput::erase_bars_locked() {
  for (; drawn_ > 0; --drawn_) std::fputs("\x1b[1A\x1b[2K\r", out_);
}

void TerminalOutput::draw_bars_locked() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [device, row] : rows_) {
    std::string text = row.label;
    if (auto w = waiting_.find(device); w != waiting_.end()) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - w->second.since);
      std::fprintf(out_, "\x1b[2K%s%s  %s\n", text.c_str(), site::moving_bar(tick_).c_str(),
                   site::waiting_text(w->second.phase, w->second.bytes, elapsed).c_str());
      ++drawn_;
      continue;
    }
    if (row.percent >= 0) text += site::bar(row.percent);
    if (!row.status.empty()) text += (row.percent >= 0 ? "  " : "") + row.status;
    std::fprintf(out_, "\x1b[2K%s\n", text.c_str());
    ++drawn_;
  }
  std::fflush(out_);
}

void TerminalOutput::redraw_locked() {
  erase_bars_locked();
  draw_bars_locked();
}

void TerminalOutput::line_locked(const std::string& text) {
  erase_bars_locked();
  std::fprintf(out_, "%s\n", text.c_str());
  draw_bars_locked();
}

void TerminalOutput::ticker() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    tick_cv_.wait_for(lock, kRedraw, [&] { return stopping_; });
    if (stopping_) return;
    ++tick_;
    if (!waiting_.empty()) redraw_locked();
  }
}

void TerminalOutput::on_event(const site::Event& event) {
  std::lock_guard lock(mutex_);
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, site::JobStarting>) {
          labels_.name(e.device, e.url);
          waiting_[e.device] =
              Waiting{site::JobWaiting::Phase::Asking, e.firmware_bytes, std::chrono::steady_clock::now()};
          if (!ticker_.joinable()) ticker_ = std::thread([this] { ticker(); });
          Row& row = rows_[e.device];
          row.label = labels_(e.device);
          row.status = "asking the device";
          line_locked(labels_(e.device) + "updating " + e.url + " as " + e.user);
        } else if constexpr (std::is_same_v<E, site::JobStarted>) {
          // Type 1 reports its own progress; a type-2 file is now on its way with nothing to show.
          if (auto w = waiting_.find(e.device); w != waiting_.end()) {
            if (e.device_type == 2) w->second.phase = site::JobWaiting::Phase::Uploading;
            else waiting_.erase(w);
          }
          Row& row = rows_[e.device];
          row.label = labels_(e.device);
          row.percent = std::max(row.percent, 0);
          row.status = e.device_type == 1 ? "sending" : "uploading";
          const std::string road = e.device_type == 1 ? "upgrade port " : "update port ";
          line_locked(labels_(e.device) + "device type " + std::to_string(e.device_type) + ", " + road + e.ip + ":" +
                      std::to_string(e.port));
        } else if constexpr (std::is_same_v<E, site::DeviceReply>) {
          waiting_.erase(e.device);  // the device speaks for itself from here on
          const site::NotifyText t = site::parse_notify_text(e.text);
          Row& row = rows_[e.device];
          row.label = labels_(e.device);
          if (e.progress) {
            row.percent = e.percent;
            row.status = e.device_type == 1 ? "sending" : "device updating";
          } else if (t.action == "upload" && t.status == "recv") {
            row.status = "received by the device";
          }
          // The upgrade road reports progress only: the bar shows it. Every reply of the upload
          // road gets its own line.
          if (e.device_type == 1 && e.progress) {
            redraw_locked();
            return;
          }
          line_locked(labels_(e.device) + (t.action == "firm" ? "result: " : "reply: ") + e.text);
        } else if constexpr (std::is_same_v<E, site::Confirming>) {
          waiting_.erase(e.device);
          Row& row = rows_[e.device];
          row.label = labels_(e.device);
          row.percent = -1;
          row.status = site::confirm_line(e.expected, e.status);
          redraw_locked();
        } else if constexpr (std::is_same_v<E, site::JobEnded>) {
          waiting_.erase(e.device);
          if (e.named) labels_.name(e.device, e.url);
          erase_bars_locked();
          rows_.erase(e.device);
          line_locked(labels_(e.device) + site::outcome_line(e.outcome));
        } else if constexpr (std::is_same_v<E, site::Note>) {
          line_locked(e.text);
        } else if constexpr (std::is_same_v<E, site::RunEnded>) {
          if (!labels_.batch()) return;
          erase_bars_locked();
          std::fputs(site::summary_text(e.rows).c_str(), out_);
          std::fflush(out_);
        }
      },
      event);
}

}  // namespace fwupdate
