// The Debian packages as an installer gets them: cpack makes them, dpkg -x unpacks them into a
// scratch root (the machine is not changed), the programs report their version from there, a C
// program builds against the -dev package's headers and pkg-config files, and lintian finds no
// error in any package (its warnings are printed).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "tests/tools/fwupdate/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

proc::Result sh(const std::string& script, const std::map<std::string, std::string>& env = {}) {
  return proc::run({"/bin/sh", "-c", script}, env, 300s);
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

void each_component_is_a_package_and_the_tools_run(const std::vector<fs::path>& debs, const fs::path& root) {
  std::vector<std::string> names;
  for (const fs::path& deb : debs) names.push_back(deb.filename().string());
  for (const char* component : {"libs", "dev", "tools"}) {
    const std::string name = std::string("devtools-") + component + "_" + PROJECT_VERSION + "_amd64.deb";
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const char* tool : {"fwupdate", "fwpkg"}) {
    const proc::Result r = proc::run({(root / "usr/bin" / tool).string(), "--version"}, {{"LD_LIBRARY_PATH", ""}});
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    EXPECT_EQ(r.out, std::string(tool) + " " + PROJECT_VERSION + "\n");
  }
}

void a_c_program_builds_against_the_dev_package(const fs::path& root, const fs::path& work) {
  const fs::path pc = root / "usr/lib/pkgconfig";
  const fs::path exe = work / "consumer_brevant";
  const std::map<std::string, std::string> env{
      {"PKG_CONFIG_PATH", pc.string()}, {"PKG_CONFIG_LIBDIR", pc.string()}, {"LD_LIBRARY_PATH", ""}};
  const proc::Result built = sh(
      std::string("'") + C_COMPILER + "' -std=c11 -Wall -Wextra -Werror '" + SOURCE_DIR + "/consumer_brevant.c' -o " +
          quote(exe) + " $(pkg-config --cflags --libs brevant) -Wl,-rpath,$(pkg-config --variable=libdir brevant)",
      env);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // The headers and the library came from the scratch root, not from the build tree.
  const proc::Result flags = sh("pkg-config --cflags brevant", env);
  EXPECT_NE(flags.out.find((root / "usr").string()), std::string::npos) << flags.out;
  const proc::Result ran = proc::run({exe.string()}, {{"LD_LIBRARY_PATH", ""}, {"BREVANT_UPGRADE_LIBRARY", ""}});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("brevant consumer: init 1"), std::string::npos) << ran.out;
}

// One lintian run over all the packages (it takes most of its time to start); each line it prints
// names its package ("E: devtools-libs: ...").
void lintian_finds_no_error(const std::vector<fs::path>& debs) {
  std::string command = "lintian --tag-display-limit 0";
  for (const fs::path& deb : debs) command += " " + quote(deb);
  const proc::Result r = sh(command + " 2>&1");
  EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  std::cout << r.out;  // the warnings, for the record
}

// One case, so that the packages are made once (cpack takes about a minute); each part is a step.
class Packages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = fs::current_path() / ("packages_" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "root");
    made_ = sh(std::string("'") + CPACK_COMMAND + "' --config '" + BUILD_DIR + "/CPackConfig.cmake' -G DEB -B " +
               quote(work_ / "out"));
    for (const auto& e : fs::directory_iterator(work_ / "out"))
      if (e.path().extension() == ".deb") debs_.push_back(e.path());
    std::sort(debs_.begin(), debs_.end());
    for (const fs::path& deb : debs_) {
      const proc::Result x = sh("dpkg -x " + quote(deb) + " " + quote(work_ / "root"));
      if (x.status != 0) made_ = x;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(work_); }
  void SetUp() override {
    ASSERT_EQ(made_.status, 0) << made_.out << made_.err;
    ASSERT_GE(debs_.size(), 3u);
  }

  static fs::path root() { return work_ / "root"; }

  static inline fs::path work_;
  static inline proc::Result made_;
  static inline std::vector<fs::path> debs_;
};

TEST_F(Packages, InstallRunBuildAgainstAndLintClean) {
  {
    SCOPED_TRACE("components and --version");
    each_component_is_a_package_and_the_tools_run(debs_, root());
  }
  {
    SCOPED_TRACE("C program against the -dev package");
    a_c_program_builds_against_the_dev_package(root(), work_);
  }
  {
    SCOPED_TRACE("lintian");
    lintian_finds_no_error(debs_);
  }
}

}  // namespace
