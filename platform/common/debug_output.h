// Where the diagnostic text goes when no sink is installed. The sink and the reading of the
// DT_DEBUG_OUTPUT choices are the same everywhere (common/debug_output.cpp); each body writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The places DT_DEBUG_OUTPUT chooses among.
enum class DebugPlace { SystemLog, StandardError, File };

struct DebugChoice {
  DebugPlace place = DebugPlace::SystemLog;
  // For File: where the path begins in the setting. What comes before it is ASCII, so the
  // place is the same in the setting's UTF-8 and in its UTF-16.
  std::size_t path_start = 0;
};

// The choice a setting's text makes: "stderr", "file:PATH", or anything else (also nothing at
// all) for the system's log.
DebugChoice choose_debug_place(std::string_view setting);

namespace os {
// Writes one text where DT_DEBUG_OUTPUT chooses, as this system does it.
void default_debug_output(std::string_view text);
}  // namespace os

}  // namespace platform
