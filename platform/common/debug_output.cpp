#include "platform/common/debug_output.h"

#include <memory>
#include <mutex>

#include "platform/debug_output.h"

namespace platform {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<DebugSink> g_sink;

}  // namespace

DebugChoice choose_debug_place(std::string_view setting) {
  constexpr std::string_view kFile = "file:";
  if (setting == "stderr") return {DebugPlace::StandardError};
  if (setting.substr(0, kFile.size()) == kFile) return {DebugPlace::File, kFile.size()};
  return {};
}

// The sink is taken out under the lock and called outside it, so that a sink may take its time
// (or be replaced meanwhile) without holding up other threads.
void debug_output(std::string_view text) {
  std::shared_ptr<DebugSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(text);
  else os::default_debug_output(text);
}

void set_debug_sink(DebugSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
}

}  // namespace platform
