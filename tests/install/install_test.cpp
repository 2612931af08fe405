// Installs the build tree into a temporary prefix and builds small C programs against the
// installed files only: with pkg-config (tarnis, brevant) and with find_package(devtools).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/fwupdate/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Going through the shell lets scripts use && and $(...), so paths put into them need quoting.
proc::Result sh(const std::string& script, const std::map<std::string, std::string>& env = {}) {
  return proc::run({"/bin/sh", "-c", script}, env, 150s);
}

// Single quotes keep spaces and dollar signs literal; the path itself must not contain a single
// quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The installation is made once for the suite and shared by its tests, which only read from the
// prefix and put their own output in separate directories.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps runs that share a working directory apart; the removal below clears
    // what an earlier process with the same id may have left.
    prefix_ = fs::current_path() / ("prefix_" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    installed_ = sh(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix " + quote(prefix_));
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }
  // The install result is checked here and not in the suite set-up, so a failed install fails each
  // test with its output, and googletest then skips the test body.
  void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

  static inline fs::path prefix_;
  static inline proc::Result installed_;
};

TEST_F(Install, PutsProgramsPagesLibrariesHeadersAndPackageFilesUnderThePrefix) {
  for (const char* f : {"bin/fwupdate",
                        "bin/fwpkg",
                        "bin/devsim",
                        "bin/siteupdater",
                        "lib/libtarnis.so",
                        "lib/libbrevant.so",
                        "lib/libcantle.so",
                        "lib/libipmestral.so",
                        "include/tarnis.h",
                        "include/brevant.h",
                        "include/cantle.h",
                        "include/ipmestral.h",
                        "include/msg_window.h",
                        "lib/pkgconfig/tarnis.pc",
                        "lib/pkgconfig/brevant.pc",
                        "lib/cmake/devtools/devtoolsConfig.cmake",
                        "lib/cmake/devtools/devtoolsConfigVersion.cmake",
                        "lib/cmake/devtools/devtoolsTargets.cmake",
                        "share/man/man1/fwupdate.1.gz",
                        "share/man/man1/fwpkg.1.gz",
                        "share/man/man1/devsim.1.gz",
                        "share/man/man1/lorimet.1.gz",
                        "share/applications/lorimet.desktop",
                        "share/icons/hicolor/48x48/apps/lorimet.png",
                        "share/man/man1/siteupdater.1.gz",
                        "share/applications/siteupdater.desktop",
                        "share/icons/hicolor/48x48/apps/siteupdater.png"}) {
    // The names must stay relative: joining an absolute path would drop the prefix and test the
    // machine's own file. EXPECT lets one run list every missing file.
    EXPECT_TRUE(fs::exists(prefix_ / f)) << f;
  }
  // The installed program runs from the prefix alone.
  const proc::Result help = proc::run({(prefix_ / "bin/fwupdate").string(), "--help"}, {{"LD_LIBRARY_PATH", ""}});
  EXPECT_EQ(help.status, 0) << help.err;
}

TEST_F(Install, CProgramsBuildWithPkgConfig) {
  const fs::path out = fs::current_path() / ("pc_" + std::to_string(::getpid()));
  fs::create_directories(out);
  // PKG_CONFIG_LIBDIR replaces pkg-config's default directories, whereas PKG_CONFIG_PATH only adds
  // some in front. Without it, a package installed on the machine could stand in for one missing
  // from the prefix.
  const std::map<std::string, std::string> env{{"PKG_CONFIG_PATH", (prefix_ / "lib/pkgconfig").string()},
                                               {"PKG_CONFIG_LIBDIR", (prefix_ / "lib/pkgconfig").string()},
                                               {"LD_LIBRARY_PATH", ""}};
  for (const char* lib : {"tarnis", "brevant"}) {
    SCOPED_TRACE(lib);
    const fs::path exe = out / (std::string("consumer_") + lib);
    // For "tarnis" this gives consumer_tarnis.c. The shell expands the $(pkg-config ...) parts
    // under env, and it still runs the compiler when one of them fails, so a missing .pc file
    // shows up as a compile or link error.
    const std::string source = std::string(SOURCE_DIR) + "/consumer_" + lib + ".c";
    // The headers and the library come from the prefix only; the run path points there too.
    const proc::Result built =
        sh(std::string("'") + C_COMPILER + "' " + CONSUMER_FLAGS + " -std=c11 -Wall -Wextra -Werror '" + source +
               "' -o " + quote(exe) + " $(pkg-config --cflags --libs " + lib +
               ") -Wl,-rpath,$(pkg-config --variable=libdir " + lib + ")",
           env);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const proc::Result ran = proc::run({exe.string()}, {{"LD_LIBRARY_PATH", ""}, {"BREVANT_UPGRADE_LIBRARY", ""}});
    // The exit status tells which step failed: consumer_tarnis returns 10 for the structure size,
    // 11 for the start and 12 for the open; consumer_brevant returns 20 when the start fails.
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    // The tarnis program prints this line only after its open call, so an exit with 10 or 11
    // leaves it out.
    EXPECT_NE(ran.out.find(std::string(lib) + " consumer"), std::string::npos) << ran.out;
  }
  fs::remove_all(out);
}

TEST_F(Install, CMakeProjectFindsThePackage) {
  const fs::path src = fs::current_path() / ("cmake_src_" + std::to_string(::getpid()));
  const fs::path bin = fs::current_path() / ("cmake_bin_" + std::to_string(::getpid()));
  fs::remove_all(src);
  // A CMake cache left in the build directory would keep package paths found earlier, so the
  // configuration has to start from nothing.
  fs::remove_all(bin);
  fs::create_directories(src);
  // CMake accepts the project file only under the name CMakeLists.txt, so the copy is renamed.
  fs::copy_file(fs::path(SOURCE_DIR) / "CMakeLists.consumer.txt", src / "CMakeLists.txt");
  fs::copy_file(fs::path(SOURCE_DIR) / "consumer_brevant.c", src / "consumer_brevant.c");
  fs::copy_file(fs::path(SOURCE_DIR) / "consumer_cantle.c", src / "consumer_cantle.c");
  const std::string cmake = std::string("'") + CMAKE_COMMAND + "'";
  // The build runs only if the configuration succeeds, so one status covers both. The flags option
  // is quoted as a whole because several flags must reach CMake as one argument; the pkg-config
  // test leaves them unquoted so that the shell splits them.
  const proc::Result configured =
      sh(cmake + " -S " + quote(src) + " -B " + quote(bin) + " -G Ninja -DCMAKE_C_COMPILER='" + C_COMPILER +
         "' '-DCMAKE_C_FLAGS=" + CONSUMER_FLAGS + "' -DCMAKE_PREFIX_PATH=" + quote(prefix_) + " && " + cmake +
         " --build " + quote(bin));
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  for (const char* exe : {"consumer", "consumer_cantle"}) {
    const proc::Result ran =
        proc::run({(bin / exe).string()}, {{"LD_LIBRARY_PATH", ""}, {"BREVANT_UPGRADE_LIBRARY", ""}});
    // By default CMake gives programs in the build tree a run path to the libraries they link, so
    // they start without being installed. consumer_cantle returns 30 unless it reads back the
    // value 4321.
    EXPECT_EQ(ran.status, 0) << exe << ": " << ran.out << ran.err;
  }
  fs::remove_all(src);
  fs::remove_all(bin);
}

}  // namespace
