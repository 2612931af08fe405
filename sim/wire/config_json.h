// A device configuration as JSON text, the form in which a configuration file and the start
// request of devsim-host's control protocol (control.h) carry it. The writer is here; the reader,
// parse_config_json (and load_config_file for a file), is declared with DeviceSim in
// devsim/device_sim.h; both are in config_json.cpp.
#pragma once

#include <string>

#include <devsim/device_sim.h>

namespace devsim {

// Every field, so that a device started from the text over the host protocol is the device the
// configuration describes.
std::string config_json(const DeviceSimConfig& cfg);

}  // namespace devsim
