/*
 * Writes a run's events as plain text lines, flushed one by one so that a log or pipe follows the
 * run. on_event() picks a branch by the event's type, puts the device's label in front and passes
 * the text to line(); notes go out without a label. Two maps keep repeated events quiet:
 * alive_said_ spaces the signs of life, and confirm_said_ holds back a confirmation text that has
 * not changed. The job's start names the device and resets its signs of life, so it has to come
 * before the job's other events.
 */
#include "tools/fwupdate/line_output.h"

#include <type_traits>

#include "site/notify_text.h"

namespace fwupdate {

LineOutput::LineOutput(bool batch, std::FILE* out, std::chrono::milliseconds alive_every)
    : out_(out), alive_every_(alive_every), labels_(batch) {}

void LineOutput::line(const std::string& text) {
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void LineOutput::on_event(const site::Event& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, site::JobStarting>) {
          // The name is set before labels_ is asked for the label of the line below.
          labels_.name(e.device, e.url);
          alive_said_[e.device] = std::chrono::milliseconds(0);
          line(labels_(e.device) + "updating " + e.url + " as " + e.user);
        } else if constexpr (std::is_same_v<E, site::JobWaiting>) {
          auto& said = alive_said_[e.device];
          if (e.elapsed - said < alive_every_) return;
          said = e.elapsed;
          line(labels_(e.device) + site::waiting_text(e.phase, e.firmware_bytes,
                                                      std::chrono::duration_cast<std::chrono::seconds>(e.elapsed)));
        } else if constexpr (std::is_same_v<E, site::JobStarted>) {
          const std::string road = e.device_type == 1 ? "upgrade port " : "update port ";
          line(labels_(e.device) + "device type " + std::to_string(e.device_type) + ", " + road + e.ip + ":" +
               std::to_string(e.port));
        } else if constexpr (std::is_same_v<E, site::DeviceReply>) {
          // The upgrade road reports progress only: a line per report. Every reply of the upload
          // road is shown as the device sent it.
          if (e.device_type == 1 && e.progress) {
            line(labels_(e.device) + "progress " + std::to_string(e.percent) + "%");
          } else {
            // The text is parsed only to choose the prefix: action "firm" makes it a result. What
            // is printed is the text as received.
            const bool result = site::parse_notify_text(e.text).action == "firm";
            line(labels_(e.device) + (result ? "result: " : "reply: ") + e.text);
          }
        } else if constexpr (std::is_same_v<E, site::Confirming>) {
          // One line when what the device says changes, and every 10 s while it does not.
          const std::string what = site::confirm_what(e.status);
          // Both names refer into the map, so assigning them below updates the entry. If the same
          // text comes at 3, 9 and 13 s, it is printed at 3 and 13 s; a changed text is printed at
          // once.
          auto& [said, at] = confirm_said_[e.device];
          if (said == what && e.status.elapsed - at < std::chrono::seconds(10)) return;
          said = what;
          at = e.status.elapsed;
          line(labels_(e.device) + site::confirm_line(e.expected, e.status));
        } else if constexpr (std::is_same_v<E, site::JobEnded>) {
          if (e.named) labels_.name(e.device, e.url);
          line(labels_(e.device) + site::outcome_line(e.outcome));
        } else if constexpr (std::is_same_v<E, site::Note>) {
          line(e.text);
        } else if constexpr (std::is_same_v<E, site::RunEnded>) {
          if (!labels_.batch()) return;
          // This bypasses line(), which would add a newline of its own after the text.
          std::fputs(site::summary_text(e.rows).c_str(), out_);
          std::fflush(out_);
        }
      },
      event);
}

}  // namespace fwupdate
