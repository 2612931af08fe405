/*
 * Writes a run's events as JSON, one object to a line, for a program that reads them while the run
 * goes on. on_event() visits the event variant and picks a branch by type at compile time; each
 * branch builds an object and hands it to emit(), which flushes so that a reader on a pipe is not
 * kept waiting. Waiting events are thinned per device through alive_said_, which a job's start
 * sets back to zero. The closing tally is written for a batch alone.
 */
#include "tools/fwupdate/json_output.h"

#include <type_traits>

#include "site/json_text.h"

namespace fwupdate {

JsonOutput::JsonOutput(bool batch, std::FILE* out, std::chrono::milliseconds alive_every)
    : batch_(batch), out_(out), alive_every_(alive_every) {}

void JsonOutput::emit(const nlohmann::json& object) {
  std::fprintf(out_, "%s\n", site::json_text(object).c_str());
  std::fflush(out_);
}

void JsonOutput::on_event(const site::Event& event) {
  using nlohmann::json;
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, site::JobStarting>) {
          // Without this reset, a device started a second time would be measured against the
          // elapsed time of its earlier job and stay silent until it had passed that.
          alive_said_[e.device] = std::chrono::milliseconds(0);
          emit(json{{"event", "starting"}, {"device", e.device}, {"url", e.url}, {"user", e.user}});
        } else if constexpr (std::is_same_v<E, site::JobWaiting>) {
          auto& said = alive_said_[e.device];
          // With the default 10 s, waiting events at 4, 10, 13 and 21 s give lines at 10 and 21 s:
          // the next gap is counted from the last line written, not from a fixed beat.
          if (e.elapsed - said < alive_every_) return;
          said = e.elapsed;
          emit(json{{"event", "alive"},
                    {"device", e.device},
                    {"phase", e.phase == site::JobWaiting::Phase::Uploading ? "uploading" : "starting"},
                    {"bytes", e.firmware_bytes},
                    {"elapsed_s", std::chrono::duration_cast<std::chrono::seconds>(e.elapsed).count()}});
        } else if constexpr (std::is_same_v<E, site::JobStarted>) {
          emit(json{{"event", "started"},
                    {"device", e.device},
                    {"device_type", e.device_type},
                    {"ip", e.ip},
                    {"port", e.port}});
        } else if constexpr (std::is_same_v<E, site::DeviceReply>) {
          json j{{"event", e.progress ? "progress" : "reply"},
                 {"device", e.device},
                 {"device_type", e.device_type},
                 {"ip", e.ip},
                 {"port", e.port},
                 {"text", e.text},
                 {"value1", e.value1},
                 {"value2", e.value2}};
          // The key is left out of a plain reply, so a reader must not expect "percent" there.
          if (e.progress) j["percent"] = e.percent;
          emit(j);
        } else if constexpr (std::is_same_v<E, site::Confirming>) {
          const site::ConfirmStatus& s = e.status;
          json j{{"event", "confirming"}, {"device", e.device},       {"expected", e.expected},
                 {"away", s.away},        {"went_away", s.went_away}, {"elapsed_s", s.elapsed.count()}};
          // The key is present either way; it is null until the device has reported a version.
          j["seen"] = s.seen ? json(*s.seen) : json();
          emit(j);
        } else if constexpr (std::is_same_v<E, site::JobEnded>) {
          emit(json{{"event", "end"},
                    {"device", e.device},
                    {"result", site::kind_name(e.outcome.kind)},
                    {"code", e.outcome.code},
                    {"reason", e.outcome.reason}});
        } else if constexpr (std::is_same_v<E, site::Note>) {
          emit(json{{"event", "note"}, {"text", e.text}});
        } else if constexpr (std::is_same_v<E, site::RunEnded>) {
          if (!batch_) return;
          json summary{{"event", "summary"}};
          // update() merges the tally's keys into the object beside "event", so the counts stand
          // at the top level.
          summary.update(site::tally_json(site::tally(e.rows), e.rows.size()));
          emit(summary);
        }
      },
      event);
}

}  // namespace fwupdate
