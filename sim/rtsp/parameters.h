// The parameter groups of the EXT_CMD method: what a GET command line answers (DDNS, NETWORK),
// and the SET command lines the device accepts (DDNS, NETWORK, CMD_REBOOT), checked before any
// of them is applied.
#pragma once

#include <string>
#include <vector>

#include "sim/rtsp/request.h"
#include "sim/sim_internal.h"

namespace devsim::rtsp {

// The answer line of "GET <group> [key, key...]" ("<group> key.t=value, ...\r\n"), the keys
// asked for (all when none are) less those the rtsp-get-omit fault leaves out; false for an
// unknown group.
bool get_group(DeviceSim::Impl& dev, const std::string& group, const std::string& args, std::string& out);

// Whether every key="value" of "SET <group> ..." is one the group takes, with a value of its type.
bool check_set(const std::string& group, const std::vector<Item>& items);

// Applies a checked SET to the device's settings; true when it asks for a reboot.
bool apply_set(DeviceSim::Impl& dev, const std::string& group, const std::vector<Item>& items);

}  // namespace devsim::rtsp
