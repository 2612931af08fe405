/*
 * Takes a test library through load, lookup, call and unload, and checks that failed lookups and
 * loads leave an error text.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(DynamicLibrary, LoadsByFileNameAndCallsAnEntryPoint) {
  platform::DynamicLibrary lib;
  ASSERT_TRUE(lib.load(DT_TEST_LIBRARY)) << lib.error();
  auto answer = lib.function<int (*)()>("dt_test_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib.symbol("no_such_entry"), nullptr);
  EXPECT_FALSE(lib.error().empty());
  // An address inside the library leads back to its folder; equivalent() accepts different
  // spellings of the same folder.
  const std::string folder = platform::DynamicLibrary::folder_of(reinterpret_cast<const void*>(answer));
  EXPECT_TRUE(std::filesystem::equivalent(folder, std::filesystem::path(DT_TEST_LIBRARY).parent_path())) << folder;
  lib.unload();
  EXPECT_FALSE(lib.is_loaded());
  // After the unload `answer` points at code that is gone, so only the lookup is repeated, not the
  // call.
  EXPECT_EQ(lib.symbol("dt_test_answer"), nullptr);
}

TEST(DynamicLibrary, MissingFileGivesAnErrorText) {
  platform::DynamicLibrary lib;
  EXPECT_FALSE(lib.load("/nonexistent/libnothing.so"));
  EXPECT_NE(lib.error().find("libnothing.so"), std::string::npos) << lib.error();
}
