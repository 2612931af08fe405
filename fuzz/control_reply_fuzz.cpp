// The setup program's reply handling: a GET reply through ApplySettingsReply, ExtractValue with
// arbitrary skip and trim, the event-track search of a DESCRIBE reply, and the digest
// challenge reader with the login answer built from it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/debug_output.h"
#include "setup/channel/control_channel.h"
#include "setup/channel/digest.h"

namespace setup {
// Reaches the channel's private track search.
struct ControlChannelProbe {
  static void TakeTrack(CControlChannel& channel, std::string_view reply) { channel.TakeTrack(reply); }
};
}  // namespace setup

namespace {

class NullView : public setup::CChannelView {
 public:
  void ChannelConnected() override {}
  void ShowSettings(const setup::DeviceSettings& s) override {
    if (s.ddnsUserId.size() > setup::CControlChannel::kValueLimit ||
        s.ddnsAddress.size() > setup::CControlChannel::kValueLimit)
      std::abort();
  }
  void ShowMessage(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (platform::set_debug_sink([](std::string_view) {}), true);
  (void)quiet;
  FuzzedDataProvider in(data, size);
  const std::size_t skip = in.ConsumeIntegralInRange<std::size_t>(0, 4200);
  const std::size_t trim = in.ConsumeIntegralInRange<std::size_t>(0, 4200);
  const std::string reply = in.ConsumeRemainingBytesAsString();

  NullView view;
  setup::CControlChannel channel(view, setup::ChannelSettings{});
  channel.ApplySettingsReply(reply);
  if (setup::CControlChannel::ExtractValue(reply, skip, trim).size() > setup::CControlChannel::kValueLimit)
    std::abort();
  setup::ControlChannelProbe::TakeTrack(channel, reply);
  if (channel.Track().size() > setup::CControlChannel::kTrackLength) std::abort();

  const setup::DigestChallenge challenge = setup::ReadChallenge(reply);
  if (challenge.realm.size() > reply.size() || challenge.nonce.size() > reply.size()) std::abort();
  (void)setup::BuildAuthorization(reply, "root", "fuzz-password");
  return 0;
}
