// The Debian packages as an installer gets them: cpack makes them, dpkg -x unpacks them into a
// scratch root (the machine is not changed), the programs report their version from there, every
// program has its manual page, every desktop entry is valid and has its icons, a C program builds
// against the -dev package's headers and pkg-config files, and lintian finds no error in any
// package and no warning about manual pages, desktop entries or icons (its other warnings are
// printed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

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
  for (const char* component : {"libs", "dev", "tools", "setup", "siteupdater"}) {
    const std::string name = std::string("devtools-") + component + "_" + PROJECT_VERSION + "_amd64.deb";
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // siteupdater answers --version before it opens a window: no display is needed.
  for (const char* tool : {"fwupdate", "fwpkg", "siteupdater"}) {
    const proc::Result r = proc::run({(root / "usr/bin" / tool).string(), "--version"}, {{"LD_LIBRARY_PATH", ""}});
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    EXPECT_EQ(r.out, std::string(tool) + " " + PROJECT_VERSION + "\n");
  }
}

// Every program of the packages has its manual page, compressed as Debian wants it, and man
// reads it without a warning.
void each_program_has_its_manual_page(const fs::path& root) {
  int programs = 0;
  for (const auto& e : fs::directory_iterator(root / "usr/bin")) {
    ++programs;
    const std::string name = e.path().filename().string();
    const fs::path page = root / "usr/share/man/man1" / (name + ".1.gz");
    if (!fs::exists(page)) {
      ADD_FAILURE() << name << " has no manual page " << page;
      continue;
    }
    const proc::Result shown = sh("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l " + quote(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(shown.status, 0) << name;
    EXPECT_EQ(shown.out, "") << name << "(1): man warns";
  }
  EXPECT_GE(programs, 5);
}

// The side of a PNG file's picture (width and height must be equal), 0 when it is no PNG.
int png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  if (std::string(reinterpret_cast<char*>(header + 1), 3) != "PNG") return 0;
  const auto be32 = [&](int at) {
    return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
  };
  return be32(16) == be32(20) ? be32(16) : 0;
}

// Every desktop entry passes desktop-file-validate, starts a program of the packages, and its icon
// is in the hicolor theme in several sizes, each picture as large as its folder says.
void each_desktop_entry_is_valid_and_has_its_icons(const fs::path& root) {
  const fs::path applications = root / "usr/share/applications";
  ASSERT_TRUE(fs::is_directory(applications));
  for (const auto& e : fs::directory_iterator(applications)) {
    SCOPED_TRACE(e.path().filename().string());
    const proc::Result valid = sh("desktop-file-validate " + quote(e.path()) + " 2>&1");
    EXPECT_EQ(valid.status, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    std::ifstream in(e.path());
    std::string line, exec, icon;
    while (std::getline(in, line)) {
      if (line.rfind("Exec=", 0) == 0) exec = line.substr(5, line.find(' ') - 5);
      if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    }
    EXPECT_TRUE(fs::exists(root / "usr/bin" / exec)) << "Exec=" << exec;
    int sizes = 0;
    bool has_48 = false;
    const std::regex folder("([0-9]+)x\\1");
    std::smatch m;
    for (const auto& size : fs::directory_iterator(root / "usr/share/icons/hicolor")) {
      const fs::path png = size.path() / "apps" / (icon + ".png");
      const std::string name = size.path().filename().string();
      if (!fs::exists(png) || !std::regex_match(name, m, folder)) continue;
      ++sizes;
      has_48 = has_48 || m[1] == "48";
      EXPECT_EQ(png_size(png), std::stoi(m[1])) << png;
    }
    EXPECT_GE(sizes, 3) << "icon " << icon;
    EXPECT_TRUE(has_48) << "icon " << icon << ": the theme's fallback size 48x48 is missing";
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
// names its package and its tag ("W: devtools-libs: tag-name details").
void lintian_finds_no_error_and_nothing_about_pages_or_menus(const std::vector<fs::path>& debs) {
  std::string command = "lintian --tag-display-limit 0";
  for (const fs::path& deb : debs) command += " " + quote(deb);
  const proc::Result r = sh(command + " 2>&1");
  EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  const std::regex about_pages_or_menus("^[EW]: [^ ]+: [^ ]*(manpage|manual-page|desktop|icon|menu)[^ ]*( .*)?$");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_match(line, about_pages_or_menus)) << line;
  }
  std::cout << r.out;  // the other warnings, for the record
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

TEST_F(Packages, InstallRunDocumentBuildAgainstAndLintClean) {
  {
    SCOPED_TRACE("components and --version");
    each_component_is_a_package_and_the_tools_run(debs_, root());
  }
  {
    SCOPED_TRACE("manual pages");
    each_program_has_its_manual_page(root());
  }
  {
    SCOPED_TRACE("desktop entries and icons");
    each_desktop_entry_is_valid_and_has_its_icons(root());
  }
  {
    SCOPED_TRACE("C program against the -dev package");
    a_c_program_builds_against_the_dev_package(root(), work_);
  }
  {
    SCOPED_TRACE("lintian");
    lintian_finds_no_error_and_nothing_about_pages_or_menus(debs_);
  }
}

}  // namespace
