/*
 * Checks where debug text goes: to a sink set by the program, to a file named through an
 * environment variable, or to the place picked from a setting text. The first two tests send text
 * through debug_output itself, while the last calls choose_debug_place alone and writes nothing.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/debug_output.h"
#include "tests/common/scoped_env.h"

TEST(DebugOutput, ReplaceableSinkReceivesEachTextWhole) {
  std::vector<std::string> seen;
  platform::set_debug_sink([&](std::string_view text) { seen.emplace_back(text); });
  platform::debug_output("tarnis:hello\r\n");
  platform::debug_output("second");
  // The sink holds a reference to `seen`, so it is replaced by an empty one before that vector
  // goes out of scope.
  platform::set_debug_sink({});
  EXPECT_EQ(seen, (std::vector<std::string>{"tarnis:hello\r\n", "second"}));
}

TEST(DebugOutput, EnvironmentCanSendItToAFile) {
  const auto path = std::filesystem::temp_directory_path() / ("dt_debug_" + std::to_string(::getpid()) + ".txt");
  // The second text must not overwrite the first, so a file left by an earlier run with the same
  // process id could spoil the comparison.
  std::filesystem::remove(path);
  {
    ScopedEnv output("DT_DEBUG_OUTPUT", "file:" + path.string());
    platform::debug_output("one\r\n");
    platform::debug_output("two\r\n");
  }
  std::stringstream all;
  {
    std::ifstream in(path, std::ios::binary);  // closed before the removal (Windows refuses it while open)
    all << in.rdbuf();
  }
  EXPECT_EQ(all.str(), "one\r\ntwo\r\n");
  std::filesystem::remove(path);
}

TEST(DebugOutput, SettingChoosesThePlaceByItsExactWords) {
  using platform::DebugPlace;
  struct Case {
    std::string_view setting;
    DebugPlace place;
    std::string_view path;
  };
  const Case cases[] = {
      {"stderr", DebugPlace::StandardError, ""},
      {"file:C:\\logs\\debug.txt", DebugPlace::File, "C:\\logs\\debug.txt"},
      {"file:", DebugPlace::File, ""},  // no file to open: the text is dropped
      {"", DebugPlace::SystemLog, ""},
      {"STDERR", DebugPlace::SystemLog, ""},
      {"stderr ", DebugPlace::SystemLog, ""},
      {"File:/tmp/x", DebugPlace::SystemLog, ""},
      {"files:/tmp/x", DebugPlace::SystemLog, ""},
  };
  for (const Case& c : cases) {
    const platform::DebugChoice choice = platform::choose_debug_place(c.setting);
    EXPECT_EQ(choice.place, c.place) << c.setting;
    if (c.place == DebugPlace::File) {
      // path_start is an offset into the setting: 5 for "file:C:\\logs\\debug.txt". For "file:"
      // alone, 5 is also the length, where substr still gives an empty text instead of throwing.
      EXPECT_EQ(c.setting.substr(choice.path_start), c.path) << c.setting;
    }
  }
}
