// A device configuration as the JSON text that parse_config_json reads back: every field, so that
// a device started from it over the host protocol is the device the configuration describes.
#pragma once

#include <string>

#include <devsim/device_sim.h>

namespace devsim {

std::string config_json(const DeviceSimConfig& cfg);

}  // namespace devsim
