// What a simulated device's RTSP port received, as the dialog tests of both views read it: the
// "METHOD code" notes and the raw bytes of each request since the last look.
#pragma once

#include <string>
#include <vector>

#include <devsim/device_sim.h>

namespace testsetup {

struct RtspSeen {
  std::vector<std::string> notes;
  std::vector<std::string> bytes;
};

// The requests since the last call (the device's journal is cleared).
inline RtspSeen TakeRtspJournal(devsim::DeviceSim& device) {
  RtspSeen seen;
  for (const devsim::JournalEntry& e : device.journal(devsim::Service::Rtsp)) {
    seen.notes.push_back(e.note);
    seen.bytes.push_back(e.bytes);
  }
  device.clear_journal();
  return seen;
}

}  // namespace testsetup
