// fwpkg as a person uses it: the real program, run on real files in a scratch folder.
#include <brevant.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/package_builder.h"
#include "tests/tools/fwupdate/process.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the program at FWPKG_PATH with real arguments and judges it by its exit status, its two
// output texts and the files it leaves behind. MakeComponents() writes three inputs and
// CreateThree() packs them; the tests then list, verify and extract the package, or damage it or
// misuse the command line. Expected and malformed packages are built with the package builder's
// helpers, so the program is not measured against itself. The statuses tested are 0 for success, 1
// for a package or file that cannot be used, and 2 for a wrong command line.
class Fwpkg : public ScratchTest {
 protected:
  proc::Result fwpkg(const std::vector<std::string>& args) {
    std::vector<std::string> command{FWPKG_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return proc::run(command);
  }

  std::string P(const std::string& name) const { return Path(name).string(); }

  // Names in the scratch folder other than the given ones.
  std::vector<std::string> Others(std::initializer_list<std::string> known) const {
    // Only the top level of the folder is read, so a new subfolder counts as one name. The order
    // of the entries is not defined, which is why callers only test for an empty list.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
  }

  void MakeComponents() {
    big_.resize(200000);
    // The product alone would repeat every 256 bytes; the shifted index changes the pattern every
    // 512, so bytes 0 and 512 are 0 and 1. A block written twice or in the wrong place thus shows
    // in the comparison.
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 131) ^ (i >> 9));
    WriteFile(Path("a.bin"), "hello");
    // A component of size zero is the lower edge: it must keep its own record and index, and come
    // out as an empty file.
    WriteFile(Path("empty.bin"), "");
    WriteFile(Path("big.bin"), big_);
  }

  // The order of the components gives their indexes, 0 to 2, and the fields follow component_count
  // in the order given here.
  proc::Result CreateThree(const std::string& out) {
    return fwpkg({"create", P(out), "--component", P("a.bin"), "--component", P("empty.bin"), "--component",
                  P("big.bin"), "--field", "vendor=acme", "--field", "model=X1"});
  }

  std::string big_;
};

TEST_F(Fwpkg, CreateListVerifyExtractRoundTrip) {
  MakeComponents();
  proc::Result run = CreateThree("p.pkg");
  ASSERT_EQ(run.status, 0) << run.err;

  // The file is laid out exactly as the format says, tag included.
  EXPECT_EQ(ReadFile(Path("p.pkg")), MakePackage("component_count=3|vendor=acme|model=X1",
                                                 {{"component_size=5|component_name=a.bin", "hello"},
                                                  {"component_size=0|component_name=empty.bin", ""},
                                                  {"component_size=200000|component_name=big.bin", big_}}));

  run = fwpkg({"list", P("p.pkg")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("3 components"));
  EXPECT_THAT(run.out, HasSubstr("component_count=3 vendor=acme model=X1"));
  // The blanks are part of the test: the index is right-aligned in 5 columns and the size in the
  // next 11, so 5 has ten blanks before it and 200000 has five.
  EXPECT_THAT(run.out, HasSubstr("    0          5  component_size=5 component_name=a.bin"));
  EXPECT_THAT(run.out, HasSubstr("    1          0  component_size=0 component_name=empty.bin"));
  EXPECT_THAT(run.out, HasSubstr("    2     200000  component_size=200000 component_name=big.bin"));

  run = fwpkg({"verify", P("p.pkg")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("ok, 3 components"));

  // The folder does not exist yet; extracting has to create it.
  run = fwpkg({"extract", P("p.pkg"), "--all", "-d", P("out")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("out/a.bin")), "hello");
  // Existence is tested apart from the content, since empty content alone might not tell an empty
  // file from none.
  EXPECT_TRUE(fs::exists(Path("out/empty.bin")));
  EXPECT_EQ(ReadFile(Path("out/empty.bin")), "");
  EXPECT_EQ(ReadFile(Path("out/big.bin")), big_);

  run = fwpkg({"extract", P("p.pkg"), "2", "-o", P("single.bin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("single.bin")), big_);
  // The same output file held 200,000 bytes a moment ago, so this also shows that old content is
  // cut off and not just overwritten from the start.
  run = fwpkg({"extract", P("p.pkg"), "1", "-o", P("single.bin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("single.bin")), "");
}

TEST_F(Fwpkg, DamagedPackageIsRefusedAndWritesNothing) {
  MakeComponents();
  ASSERT_EQ(CreateThree("p.pkg").status, 0);
  std::string bytes = ReadFile(Path("p.pkg"));
  // The middle of the package lies in the data of big.bin, which makes up nearly all of it.
  // Headers and sizes stay readable, so only the check over the whole content can notice the
  // flipped bit.
  bytes[bytes.size() / 2] ^= 0x40;
  WriteFile(Path("p.pkg"), bytes);

  proc::Result run = fwpkg({"verify", P("p.pkg")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("damaged"));
  run = fwpkg({"list", P("p.pkg")});
  EXPECT_EQ(run.status, 1);
  run = fwpkg({"extract", P("p.pkg"), "--all", "-d", P("out")});
  EXPECT_EQ(run.status, 1);
  run = fwpkg({"extract", P("p.pkg"), "0", "-o", P("one.bin")});
  EXPECT_EQ(run.status, 1);
  // Neither the output folder nor the single file may have been created before the refusal.
  EXPECT_THAT(Others({"a.bin", "empty.bin", "big.bin", "p.pkg"}), ::testing::IsEmpty());
}

TEST_F(Fwpkg, VerifyGivesTheReason) {
  WriteFile(Path("text.txt"), "this is a plain text file, not a package");
  // Component 1 claims 50 bytes and has one. The body is sealed after that, so verification gets
  // as far as the record and names it, instead of reporting damage.
  WriteFile(Path("long.pkg"),
            Sealed(Body("component_count=2", {{"component_size=1", "a"}, {"component_size=50", "b"}})));
  WriteFile(Path("negative.pkg"), MakePackage("component_count=-1", {}));
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"text.txt", "not a package"},
      {"missing.pkg", "cannot read"},
      {"long.pkg", "component 1 runs past the end"},
      {"negative.pkg", "negative component count"},
  };
  for (const auto& c : cases) {
    const proc::Result run = fwpkg({"verify", P(c.file)});
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_THAT(run.err, HasSubstr(c.reason)) << c.file;
  }
  // Nothing is extracted from a package with a bad record, not even the good one before it.
  EXPECT_EQ(fwpkg({"extract", P("long.pkg"), "0", "-o", P("first.bin")}).status, 1);
  EXPECT_FALSE(fs::exists(Path("first.bin")));
}

TEST_F(Fwpkg, FailedCreateLeavesNoFileAndKeepsTheOldOne) {
  MakeComponents();
  // A file already stands at the target, so a create that opened it for writing before checking
  // its inputs would be noticed.
  WriteFile(Path("p.pkg"), "previous contents");
  // The bar separates header fields, as in component_count=3|vendor=acme, so a value cannot
  // contain one. The component count is written by the program itself and is refused as a field.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--component", P("a.bin"), "--component", P("missing.bin")}, "missing.bin"},
      {{"--component", P("a.bin"), "--field", "vendor=a|b"}, "'|'"},
      {{"--component", P("a.bin"), "--field", "novalue"}, "KEY=VALUE"},
      {{"--component", P("a.bin"), "--field", "component_count=9"}, "component count"},
      {{"--component", P("a.bin"), "--component", P("out")}, "not a readable file"},
  };
  // The last case gives this folder as a component, so it must exist before the loop; otherwise
  // the case would only test a missing path.
  fs::create_directory(Path("out"));
  for (const auto& c : cases) {
    std::vector<std::string> args{"create", P("p.pkg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const proc::Result run = fwpkg(args);
    EXPECT_EQ(run.status, 1) << c.reason;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_EQ(ReadFile(Path("p.pkg")), "previous contents");
    // Looked at after each case, so a leftover is tied to the create that made it.
    EXPECT_THAT(Others({"a.bin", "empty.bin", "big.bin", "p.pkg", "out"}), ::testing::IsEmpty());
  }
  // Unlike extract with -d, create does not make a missing folder for its output.
  const proc::Result run = fwpkg({"create", P("missing-folder/p.pkg"), "--component", P("a.bin")});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(Path("missing-folder")));
}

TEST_F(Fwpkg, AnIndexPastTheLastComponentFailsAndWritesNothing) {
  MakeComponents();
  ASSERT_EQ(CreateThree("p.pkg").status, 0);
  // Indexes start at 0, so 3 is the first one past the end of three components. It is a valid
  // number that only the package can rule out, hence status 1; -1 is refused as a usage error with
  // 2.
  const proc::Result run = fwpkg({"extract", P("p.pkg"), "3", "-o", P("x.bin")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("there is no component 3 (the package has 3)"));
  EXPECT_FALSE(fs::exists(Path("x.bin")));
}

#ifndef _WIN32
// Header texts and component names in Korean stay as they were given: listed as they are, and a
// component extracted into a folder under its own name. (The Windows programs take their
// arguments in the system's code page: there such names do not reach them whole.)
TEST_F(Fwpkg, KoreanNamesAndFieldsStayAsGiven) {
  // The names are spelled as UTF-8 bytes, so they do not depend on how the source is encoded. Each
  // last escape ends at the dot or the equals sign, as neither is a hex digit.
  const std::string name = "\xED\x8E\x8C\xEC\x9B\xA8\xEC\x96\xB4.bin";                        // "펌웨어.bin"
  const std::string field = "\xEB\xAA\xA8\xEB\x8D\xB8=\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC";  // "모델=카메라"
  WriteFile(Path(name), "kor");
  ASSERT_EQ(fwpkg({"create", P("k.pkg"), "--component", P(name), "--field", field}).status, 0);
  const proc::Result list = fwpkg({"list", P("k.pkg")});
  ASSERT_EQ(list.status, 0) << list.err;
  // The line break in the expected text makes sure that nothing follows the field.
  EXPECT_THAT(list.out, HasSubstr("component_count=1 " + field + "\n"));
  EXPECT_THAT(list.out, HasSubstr("component_size=3 component_name=" + name + "\n"));
  const proc::Result extract = fwpkg({"extract", P("k.pkg"), "--all", "-d", P("out")});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadFile(Path("out/" + name)), "kor");
}
#endif

TEST_F(Fwpkg, UsageErrorsExitWithTwo) {
  MakeComponents();
  // The package is a good one, so the extract cases below can only be refused for their arguments.
  ASSERT_EQ(CreateThree("p.pkg").status, 0);
  // The cases follow the pairing of options: create needs a component, a single index goes with
  // -o, and --all goes with -d.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"create", P("q.pkg")},
      {"extract", P("p.pkg"), "-o", P("x.bin")},
      {"extract", P("p.pkg"), "0"},
      {"extract", P("p.pkg"), "--all", "-o", P("x.bin")},
      {"extract", P("p.pkg"), "0", "-o", P("x.bin"), "-d", P("dir")},
      // An index that is no number, or below 0.
      {"extract", P("p.pkg"), "-1", "-o", P("x.bin")},
      {"extract", P("p.pkg"), "x", "-o", P("x.bin")},
      {"extract", P("p.pkg"), "1.5", "-o", P("x.bin")},
      {"extract", P("p.pkg"), "1x", "-o", P("x.bin")},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& arg : args) joined += " " + arg;
    EXPECT_EQ(fwpkg(args).status, 2) << joined;
  }
  // None of the refused commands may have left its output: q.pkg, x.bin or dir.
  EXPECT_THAT(Others({"a.bin", "empty.bin", "big.bin", "p.pkg"}), ::testing::IsEmpty());
  // Help that was asked for is a success and goes to standard output, while a call without
  // arguments is a usage error.
  const proc::Result help = fwpkg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("extract"));
}

}  // namespace
}  // namespace package_test
