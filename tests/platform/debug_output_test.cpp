#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The setting is read from the process environment at each text.
void set_setting(const std::string& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableA("DT_DEBUG_OUTPUT", value.empty() ? nullptr : value.c_str());
#else
  if (value.empty())
    ::unsetenv("DT_DEBUG_OUTPUT");
  else
    ::setenv("DT_DEBUG_OUTPUT", value.c_str(), 1);
#endif
}

int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

}  // namespace

TEST(DebugOutput, ReplaceableSinkReceivesEachTextWhole) {
  std::vector<std::string> seen;
  platform::set_debug_sink([&](std::string_view text) { seen.emplace_back(text); });
  platform::debug_output("tarnis:hello\r\n");
  platform::debug_output("second");
  platform::set_debug_sink({});
  EXPECT_EQ(seen, (std::vector<std::string>{"tarnis:hello\r\n", "second"}));
}

TEST(DebugOutput, EnvironmentCanSendItToAFile) {
  const auto path = std::filesystem::temp_directory_path() / ("dt_debug_" + std::to_string(process_id()) + ".txt");
  std::filesystem::remove(path);
  set_setting("file:" + path.string());
  platform::debug_output("one\r\n");
  platform::debug_output("two\r\n");
  set_setting("");
  std::stringstream all;
  {
    std::ifstream in(path, std::ios::binary);  // closed before the removal (Windows refuses it while open)
    all << in.rdbuf();
  }
  EXPECT_EQ(all.str(), "one\r\ntwo\r\n");
  std::filesystem::remove(path);
}
