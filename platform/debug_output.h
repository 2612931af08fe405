// The diagnostic channel: text that a developer or a monitoring tool reads and the user does not.
// By default it goes to the system log at debug priority. The environment variable
// DT_DEBUG_OUTPUT chooses another place for the whole process: "stderr", or "file:PATH" (each
// text appended to PATH). Tests may also install a sink of their own in this module.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

void debug_output(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the sink for this module; an empty function restores the default.
void set_debug_sink(DebugSink sink);

}  // namespace platform
