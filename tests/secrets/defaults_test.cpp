// Where the built-in secrets live: the setup program's default digest password and the upload
// client's default credential key are each the default value of their setting, written once in
// the product's source, and no other shipped binary carries a copy of them. The values are taken
// from the settings themselves, so the test follows a change of default.
//
// The source scan names every file and line where a default appears (a second copy, a test
// helper moved into the product, a log format that prints it all show up there). The binary scan
// only asks that the other artefacts lack the value: how often the owning binary holds its
// bytes depends on how the compiler builds the string, so that count is not a property worth
// fixing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "setup/channel/control_channel.h"
#include "tests/common/scoped_env.h"
#include "upload/tarnis_internal.h"

namespace {

namespace fs = std::filesystem;

// Every "FILE:LINE" (relative to the source tree) of the product's source that holds `value`.
std::vector<std::string> source_places(const std::string& value) {
  std::vector<std::string> places;
  const fs::path root = DT_SOURCE_DIR;
  for (const char* folder : {"platform", "crypto", "upload", "cantle", "mestral", "update", "setup", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find(value) != std::string::npos)
          places.push_back(fs::relative(entry.path(), root).generic_string() + ":" + std::to_string(number) + ": " +
                           line);
      }
    }
  }
  return places;
}

std::size_t occurrences(const std::string& path, const std::string& value) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  EXPECT_FALSE(bytes.empty()) << path;
  std::size_t n = 0;
  for (std::size_t at = bytes.find(value); at != std::string::npos; at = bytes.find(value, at + 1)) ++n;
  return n;
}

struct BuiltIn {
  const char* setting;
  std::string value;
  const char* source_file;  // where its one definition stands
  const char* owner;        // the artefact that uses it
};

std::vector<BuiltIn> built_ins() {
  const ScopedEnv no_key("TARNIS_AUTHEN_KEY", std::nullopt);  // the setting's default, not a value from the environment
  return {{"digestPassword", setup::ChannelSettings{}.digestPassword, "setup/channel/control_channel.h", DT_LORIMET},
          {"AuthenKey", tarnis::AuthenKey(), "upload/upload_request.cpp", DT_TARNIS}};
}

TEST(BuiltInSecrets, EachIsWrittenOnceAsItsSettingsDefault) {
  for (const BuiltIn& b : built_ins()) {
    ASSERT_FALSE(b.value.empty()) << b.setting;
    const auto places = source_places(b.value);
    ASSERT_EQ(places.size(), 1u) << b.setting << " appears in:\n" << ::testing::PrintToString(places);
    EXPECT_EQ(places[0].rfind(std::string(b.source_file) + ":", 0), 0u) << places[0];
  }
}

TEST(BuiltInSecrets, NoOtherShippedBinaryCarriesThem) {
  const std::vector<const char*> artefacts{DT_LORIMET,   DT_TARNIS,   DT_BREVANT, DT_CANTLE,
                                           DT_IPMESTRAL, DT_FWUPDATE, DT_FWPKG};
  for (const BuiltIn& b : built_ins())
    for (const char* artefact : artefacts)
      if (std::string(artefact) != b.owner) {
        EXPECT_EQ(occurrences(artefact, b.value), 0u) << b.setting << " in " << artefact;
      }
}

}  // namespace
