// The dialog as the control channel sees it, for the channel tests: a log of what it was asked
// to do, in order, and the settings it was shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/channel/control_channel.h"

namespace setup_test {

struct RecordingView : setup::CChannelView {
  void ChannelConnected() override { events.push_back("connected"); }
  void ChannelClosed() override { events.push_back("closed"); }
  void ShowSettings(const setup::DeviceSettings& s) override {
    shown.push_back(s);
    events.push_back(s.registered ? "settings: registered" : "settings: not registered");
  }
  void ShowMessage(std::string_view text) override { events.push_back(kMessage + std::string(text)); }

  // The texts of the messages alone.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& e : events)
      if (e.rfind(kMessage, 0) == 0) out.push_back(e.substr(kMessage.size()));
    return out;
  }

  std::vector<std::string> events;
  std::vector<setup::DeviceSettings> shown;

 private:
  static inline const std::string kMessage = "message: ";
};

}  // namespace setup_test
