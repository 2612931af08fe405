// The update log and error trace, and the upload library's trace and debugger lines, with
// texts of any length and content (formatted through "%s", as every caller passes them).
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/debug_output.h"
#include "update/update_internal.h"
#include "upload/dbg_log.h"

namespace {

std::string g_dir;

void Setup() {
  char pattern[] = "/tmp/fuzz_log.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  platform::set_debug_sink([](std::string_view text) {
    if (text.size() > 4096) std::abort();  // one debugger line is bounded
  });
  std::atexit([] {
    IPU1_InitLog(0, nullptr);
    DbgClose();
    std::remove((g_dir + "/update.log").c_str());
    std::remove((g_dir + "/trace.log").c_str());
    ::rmdir(g_dir.c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) Setup();
  FuzzedDataProvider in(data, size);
  const int32_t code = in.ConsumeIntegral<int32_t>();
  const int repeat = in.ConsumeIntegralInRange<int>(1, 4);
  const std::string prefix = in.ConsumeRandomLengthString(40);
  const std::string text = in.ConsumeRemainingBytesAsString();

  // Start every input with empty files, so that they never grow beyond one input's lines.
  const std::string update_log = g_dir + "/update.log";
  std::remove(update_log.c_str());
  IPU1_InitLog(3, update_log.c_str());
  ErrorTrace trace{};
  brevant::trace_open(&trace, 3);
  for (int i = 0; i < repeat; ++i) {
    brevant::TraceAdd(&trace, code, "%s", text.c_str());
    brevant::TraceLog(&trace, 1, "%s [%s]", prefix.c_str(), text.c_str());
  }
  brevant::WriteLogLine(code, text.c_str());
  brevant::trace_close(&trace);

  const std::string trace_log = g_dir + "/trace.log";
  std::remove(trace_log.c_str());
  DbgSetup(1, prefix.c_str(), trace_log.c_str());
  DbgMessage(1, "%s", text.c_str());
  DbgTraceLine("%s (%d)", text.c_str(), code);
  DbgWriteFile(text.c_str());
  DbgClose();
  return 0;
}
