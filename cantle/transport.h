// Sending one query and reading its answer: one body per platform, over libcurl (curl/) or
// WinHTTP (winhttp/).
#pragma once

#include "cantle/query.h"

namespace cantle {

// Starts the transport once for the process, whichever thread comes first; false when it cannot
// run. Every other call of the transport waits for this.
bool transport_ready();

// Sends one GET to `target` with the login, within the settings' time-outs. `call` names the
// export for the diagnostic line written on a failure.
Answer fetch(const char* call, const Target& target, const char* id, const char* password, const Settings& settings);

}  // namespace cantle
