// The package exports of libbrevant.so against packages laid out by the test's own writer.
#include <brevant.h>
#ifndef _WIN32
#  include <signal.h>
#  include <sys/resource.h>
#endif

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/package_builder.h"

// c_header_check.c
extern "C" int brevant_c_header_check(void);

namespace package_test {
namespace {

namespace fs = std::filesystem;

// Opens a package and closes it at the end of the scope.
struct Opened {
  Package* package = nullptr;
  int32_t result = 0;
  explicit Opened(const fs::path& path) { result = IPU1_OpenPackage(path.string().c_str(), &package); }
  ~Opened() {
    if (package != nullptr) {
      // Goes by the pointer, not by the result: a package whose count is absent or zero opens with
      // result 0 and still has to be closed.
      EXPECT_EQ(IPU1_ClosePackage(package), 1);
    }
  }
};

class PackageReader : public ScratchTest {
 protected:
  // Loops use the same default name every round. The Opened of one round is destroyed before the
  // next round rewrites the file.
  fs::path Write(const std::string& bytes, const std::string& name = "test.pkg") {
    const fs::path path = Path(name);
    WriteFile(path, bytes);
    return path;
  }
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// ---- Opening -------------------------------------------------------------------------------

struct OpenCase {
  const char* what;
  std::string bytes;
  // The component count when a package opens, 0 for a file that is not a package, -1 for damage or
  // a negative count.
  int32_t result;
  // Kept apart from the result because 0 is ambiguous: an empty file gives 0 without a package, a
  // count of zero gives 0 with one.
  bool handed_out;
};

// The two shortest cases mark the order of the checks. The signature takes 22 bytes; with 7 more
// the file has 29 and is refused as no package (0). One byte more makes 30, enough to look at the
// tag, and the wrong tag gives -1.
TEST_F(PackageReader, OpenResults) {
  // The same two records serve nearly all cases, whatever the header counts. Opening reports the
  // header's number without comparing it with the records, which is why even INT32_MAX comes back
  // as the result.
  const std::vector<Record> two = {{"component_size=5", "hello"}, {"component_size=0", ""}};
  const std::vector<OpenCase> cases = {
      {"well formed", MakePackage("component_count=2", two), 2, true},
      {"signature followed by more text before its NUL",
       Sealed("IP_DEVICE_FILE|IP_PKGX"s + '\0' + "component_count=2"s + '\0' + "component_size=5"s + '\0' + "hello"), 0,
       false},
      {"empty file", "", 0, false},
      {"29 bytes with the signature", (kSignature + Repeat('a', 7)), 0, false},
      {"30 bytes with the signature and no valid tag", (kSignature + Repeat('a', 8)), -1, false},
      {"count absent", MakePackage("vendor=acme", two), 0, true},
      {"count zero", MakePackage("component_count=0", two), 0, true},
      // A negative count is refused like damage: no package to close.
      {"negative count", MakePackage("component_count=-3", two), -1, false},
      {"negative count after spaces", MakePackage("component_count=  -1", two), -1, false},
      {"count with spaces, sign and trailing text", MakePackage("component_count=  +2abc", two), 2, true},
      // Only spaces come before a number: a tab or a line break leaves no digits to read.
      {"count after a tab", MakePackage("component_count=\t2", two), 0, true},
      {"count after a line break", MakePackage("component_count=\n2", two), 0, true},
      {"negative count after a carriage return", MakePackage("component_count=\r-2", two), 0, true},
      {"count without digits", MakePackage("component_count=x2", two), 0, true},
      {"count past 32 bits is held at the top", MakePackage("component_count=99999999999", two), INT32_MAX, true},
      {"value of 1024 characters", MakePackage("component_count=" + Repeat('0', 1023) + "2", two), 2, true},
      {"value of 1025 characters counts as absent", MakePackage("component_count=" + Repeat('0', 1024) + "2", two), 0,
       true},
      {"first matching field wins", MakePackage("component_count=1|component_count=2", two), 1, true},
      {"keys are case-sensitive", MakePackage("Component_count=2", two), 0, true},
      {"field must begin with the key", MakePackage("xcomponent_count=2|model=1", two), 0, true},
      {"empty fields are skipped", MakePackage("||vendor=a||component_count=2|", two), 2, true},
      {"header without its NUL before the tag", Sealed(kSignature + "component_count=1"), 1, true},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Write(c.bytes);
    Opened opened(path);
    EXPECT_EQ(opened.result, c.result);
    EXPECT_EQ(opened.package != nullptr, c.handed_out);
    if (opened.package != nullptr) {
      EXPECT_EQ(opened.package->size, static_cast<int32_t>(c.bytes.size()));
      EXPECT_EQ(opened.package->component_count, c.result);
      // The header is not a copy: it points into data, just past the 22 bytes of the signature,
      // and so is valid no longer than the package itself.
      EXPECT_EQ(opened.package->header, reinterpret_cast<const char*>(opened.package->data) + 22);
      // The size covers the whole file including the tag, and the bytes are kept as they were
      // read; parsing the header leaves no change in them.
      EXPECT_EQ(std::memcmp(opened.package->data, c.bytes.data(), c.bytes.size()), 0);
    }
  }
}

TEST_F(PackageReader, MissingFileAndNullArguments) {
  Package* package = reinterpret_cast<Package*>(this);  // must be cleared on failure
  EXPECT_EQ(IPU1_OpenPackage(Path("absent.pkg").string().c_str(), &package), 0);
  EXPECT_EQ(package, nullptr);
  EXPECT_EQ(IPU1_OpenPackage(nullptr, &package), 0);
  const fs::path path = Write(MakePackage("component_count=1", {{"component_size=1", "x"}}));
  // The file is a good package, so the result 0 comes from the missing output pointer alone. There
  // is nothing the caller could close.
  EXPECT_EQ(IPU1_OpenPackage(path.string().c_str(), nullptr), 0);
  // Closing null counts as success, so a host may close without testing the pointer first.
  EXPECT_EQ(IPU1_ClosePackage(nullptr), 1);
  EXPECT_EQ(IPU1_GetComponentData(nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(IPU1_SaveComponentToFile(nullptr, 0, Path("out").string().c_str()), -1);
  EXPECT_FALSE(fs::exists(Path("out")));
}

// Every single changed byte is caught: in the signature as "not a package", anywhere after it
// (headers, data and the tag itself) as damage.
TEST_F(PackageReader, EverySingleByteChangeIsCaught) {
  const std::string good =
      MakePackage("component_count=2|vendor=v", {{"component_size=5", "hello"}, {"component_size=3", "abc"}});
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // Flipping one bit changes a byte whatever its value, so no round tests the unchanged file by
    // accident.
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    const fs::path path = Write(bad);
    Opened opened(path);
    // The signature is judged before the tag: a change in bytes 0 to 21 gives 0, although the tag
    // no longer fits either. From byte 22 on the tag check answers with -1.
    EXPECT_EQ(opened.result, i < 22 ? 0 : -1) << "byte " << i;
    EXPECT_EQ(opened.package, nullptr) << "byte " << i;
  }
}

// Large files are read on a helper thread while the caller hashes: the same results there.
TEST_F(PackageReader, LargePackage) {
  std::string big(9u << 20, '\0');
  // Byte i takes bits 13 to 20 of the product, which depend on i modulo 2 MiB. The pattern
  // therefore repeats every 2 MiB, and a block displaced by any smaller distance shows up in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string good = MakePackage(
      "component_count=2", {{"component_size=3", "abc"}, {"component_size=" + std::to_string(big.size()), big}});
  {
    Opened opened(Write(good));
    ASSERT_EQ(opened.result, 2);
    std::string copy(big.size(), '\0');
    // Index 1 is the large component, so its place is found by stepping over the three-byte one
    // before it.
    ASSERT_EQ(IPU1_GetComponentData(opened.package, 1, copy.data(), static_cast<int32_t>(copy.size())),
              static_cast<int32_t>(big.size()));
    // EXPECT_TRUE instead of EXPECT_EQ keeps 9 MiB of bytes out of a failure message.
    EXPECT_TRUE(copy == big);
  }
  const struct {
    std::size_t at;
    int32_t result;
  } changes[] = {{3, 0}, {30, -1}, {(5u << 20) + 7, -1}, {good.size() - 21, -1}, {good.size() - 1, -1}};
  // One change in the signature, one in the package header, one in the middle of the large
  // component and two near the end. The results split as for a small file: 0 for the signature, -1
  // for the rest.
  for (const auto& change : changes) {
    std::string bad = good;
    bad[change.at] = static_cast<char>(bad[change.at] ^ 0x80);
    Opened opened(Write(bad));
    EXPECT_EQ(opened.result, change.result) << "byte " << change.at;
    EXPECT_EQ(opened.package, nullptr) << "byte " << change.at;
  }
}

// ---- Reading components --------------------------------------------------------------------

TEST_F(PackageReader, ComponentSizesAndIndexResults) {
  const fs::path path =
      Write(MakePackage("component_count=2", {{"component_size=5", "hello"}, {"component_size=0", ""}}));
  Opened opened(path);
  ASSERT_EQ(opened.result, 2);
  const struct {
    int32_t index;
    int32_t result;
  } cases[] = {{0, 5}, {1, 0}, {2, -1}, {INT32_MAX, -1}, {-1, -999}, {INT32_MIN, -999}};
  for (const auto& c : cases) {
    // A null buffer of size 0 asks for the size alone. Each index must give the same result here
    // as in the copying call below, errors included: -1 from the count upwards, -999 for a
    // negative index.
    EXPECT_EQ(IPU1_GetComponentData(opened.package, c.index, nullptr, 0), c.result) << "index " << c.index;
    char buffer[16];
    EXPECT_EQ(IPU1_GetComponentData(opened.package, c.index, buffer, sizeof buffer), c.result) << "index " << c.index;
  }
}

TEST_F(PackageReader, BufferSizes) {
  const fs::path path = Write(MakePackage("component_count=1", {{"component_size=5", "hello"}}));
  Opened opened(path);
  ASSERT_EQ(opened.result, 1);

  // The filler makes every byte the library writes visible, both after a refused copy and past the
  // end of a good one.
  std::string buffer(8, '#');
  EXPECT_EQ(IPU1_GetComponentData(opened.package, 0, nullptr, 0), 5);
  EXPECT_EQ(IPU1_GetComponentData(opened.package, 0, buffer.data(), 4), -2);
  EXPECT_EQ(buffer, "########") << "a refused copy writes nothing";
  // A negative buffer size is too small like any other and must not be taken for a huge unsigned
  // one.
  EXPECT_EQ(IPU1_GetComponentData(opened.package, 0, buffer.data(), -1), -2);
  EXPECT_EQ(IPU1_GetComponentData(opened.package, 0, buffer.data(), 5), 5);
  EXPECT_EQ(buffer, "hello###") << "the copy stops at the component's size";
}

TEST_F(PackageReader, FieldsInAnyOrderWithExtraFields) {
  // The data holds a NUL, so it has to be copied by its size of 4; treated as text it would end
  // after "ab". The s suffix keeps the NUL in the string in the same way.
  const std::string data0 = "ab\0c"s;
  const fs::path path = Write(MakePackage("model=X1|component_count=3|vendor=acme",
                                          {{"name=a.bin|component_size=4|crc=1", data0},
                                           {"xcomponent_size=9|component_sizes=8|component_size=2", "de"},
                                           {"component_name=none", ""}}));
  Opened opened(path);
  ASSERT_EQ(opened.result, 3);
  char buffer[8] = {};
  ASSERT_EQ(IPU1_GetComponentData(opened.package, 0, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), data0);
  // Two fields of this record only resemble the key: one has a letter before it, the other a
  // letter more at its end. Taking either would give 9 or 8 instead of 2.
  ASSERT_EQ(IPU1_GetComponentData(opened.package, 1, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "de");
  EXPECT_EQ(IPU1_GetComponentData(opened.package, 2, nullptr, 0), 0) << "size absent reads as 0";
}

TEST_F(PackageReader, CountAbsentStillHandsOutAPackageANegativeOneDoesNot) {
  const std::vector<Record> two = {{"component_size=1", "a"}, {"component_size=1", "b"}};
  {
    Opened opened(Write(MakePackage("vendor=acme", two), "absent.pkg"));
    ASSERT_EQ(opened.result, 0);
    ASSERT_NE(opened.package, nullptr);
    // The records are in the file, but without a count every index from 0 up lies past the end.
    EXPECT_EQ(IPU1_GetComponentData(opened.package, 0, nullptr, 0), -1);
    EXPECT_EQ(IPU1_GetComponentData(opened.package, 1, nullptr, 0), -1);
  }
  {
    Package* package = reinterpret_cast<Package*>(this);  // must be cleared
    EXPECT_EQ(
        IPU1_OpenPackage(Write(MakePackage("component_count=-2", two), "negative.pkg").string().c_str(), &package), -1);
    EXPECT_EQ(package, nullptr);
  }
}

// Records that would lead a reader outside the bytes before the tag give -3, also for saving,
// and records before them stay readable.
TEST_F(PackageReader, RecordsThatRunOutsideThePackage) {
  const struct {
    const char* what;
    std::string body;
    int32_t index;
    int32_t result;
  } cases[] = {
      {"exact fit up to the tag", Body("component_count=1", {{"component_size=5", "hello"}}), 0, 5},
      {"negative size", Body("component_count=1", {{"component_size=-1", "hello"}}), 0, -3},
      {"size after a tab reads as 0", Body("component_count=1", {{"component_size=\t5", "hello"}}), 0, 0},
      {"data one byte into the tag", Body("component_count=1", {{"component_size=6", "hello"}}), 0, -3},
      {"size past 32 bits", Body("component_count=1", {{"component_size=99999999999", "hello"}}), 0, -3},
      {"size of the whole file", Body("component_count=1", {{"component_size=80", "hello"}}), 0, -3},
      {"second record too long, first one",
       Body("component_count=2", {{"component_size=1", "a"}, {"component_size=9", "b"}}), 0, 1},
      {"second record too long", Body("component_count=2", {{"component_size=1", "a"}, {"component_size=9", "b"}}), 1,
       -3},
      {"second record negative", Body("component_count=2", {{"component_size=1", "a"}, {"component_size=-1", "b"}}), 1,
       -3},
      {"record header without its NUL", Body("component_count=2", {{"component_size=1", "a"}}) + "component_size=1", 1,
       -3},
      {"more records counted than present",
       Body("component_count=3", {{"component_size=1", "a"}, {"component_size=1", "b"}}), 2, -3},
      {"package header without its NUL", kSignature + "component_count=1", 0, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bodies are sealed after the bad sizes are written into them, so the tag is right and the
    // file opens. Otherwise the damage check would answer first and the walk over the records
    // would go untested.
    Opened opened(Write(Sealed(c.body)));
    ASSERT_NE(opened.package, nullptr);
    // Larger than the declared size of 80, so that case cannot be refused for lack of room: -3 has
    // to come from the bounds of the package. A size past 32 bits must give -3 too, not -2.
    char buffer[128];
    EXPECT_EQ(IPU1_GetComponentData(opened.package, c.index, nullptr, 0), c.result);
    EXPECT_EQ(IPU1_GetComponentData(opened.package, c.index, buffer, sizeof buffer), c.result);
    const fs::path out = Path("component.out");
    EXPECT_EQ(IPU1_SaveComponentToFile(opened.package, c.index, out.string().c_str()), c.result);
    // A component of size 0 creates no file, just like a refused one.
    EXPECT_EQ(fs::exists(out), c.result > 0);
    // The name is the same in every round; a file left over would make the next check for an
    // absent one fail.
    fs::remove(out);
  }
}

// ---- Saving --------------------------------------------------------------------------------

class PackageSave : public PackageReader {
 protected:
  void SetUp() override {
    PackageReader::SetUp();
    big_ = std::string(100000, '\0');
    // The second term shifts the pattern, since i * 7 alone would repeat every 256 bytes: byte 0
    // is 0, while byte 256 is 1792 + 1, which leaves 1.
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>(i * 7 + i / 251);
    // The tests below rely on this order: 0 is small, 1 is large, 2 has a declared size of zero
    // and 3 has no size field.
    path_ = Write(MakePackage("component_count=4", {{"component_size=5", "hello"},
                                                    {"component_size=" + std::to_string(big_.size()), big_},
                                                    {"component_size=0", ""},
                                                    {"component_name=no-size", ""}}));
    result_ = IPU1_OpenPackage(path_.string().c_str(), &package_);
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown tests
    // the pointer before closing.
    ASSERT_EQ(result_, 4);
  }
  void TearDown() override {
    if (package_ != nullptr) IPU1_ClosePackage(package_);
    PackageReader::TearDown();
  }

  fs::path path_;
  Package* package_ = nullptr;
  int32_t result_ = 0;
  std::string big_;
};

TEST_F(PackageSave, WritesTheComponentAndOverwritesAnExistingFile) {
  const fs::path out = Path("out.bin");
  // Longer than either component, so an overwrite that did not cut the old file would leave its
  // tail behind. The second save repeats this with 5 bytes over 100000.
  WriteFile(out, std::string(300000, 'x'));
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 1, out.string().c_str()), static_cast<int32_t>(big_.size()));
  EXPECT_EQ(ReadFile(out), big_);
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 0, out.string().c_str()), 5);
  EXPECT_EQ(ReadFile(out), "hello");
}

TEST_F(PackageSave, NothingToWriteCreatesNoFile) {
  const struct {
    int32_t index;
    int32_t result;
  } cases[] = {{2, 0}, {3, 0}, {4, -1}, {-1, -999}};
  for (const auto& c : cases) {
    const fs::path out = Path("out-" + std::to_string(c.index));
    // A size of zero and an absent size both give 0, the index equal to the count gives -1 and a
    // negative one -999. Each index has its own file name, so one round cannot hide the file of
    // another.
    EXPECT_EQ(IPU1_SaveComponentToFile(package_, c.index, out.string().c_str()), c.result) << "index " << c.index;
    EXPECT_FALSE(fs::exists(out)) << "index " << c.index;
  }
}

TEST_F(PackageSave, OutputThatCannotBeCreated) {
  fs::create_directory(Path("folder"));
  // The save must fail without removing what stood at the path before; clearing up after a failure
  // may not reach the existing folder.
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 0, Path("folder").string().c_str()), -4);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  // A missing parent folder is an error and is not created on the way.
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 0, Path("missing/out.bin").string().c_str()), -4);
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 0, ""), -4);
}

// A write that fails part-way (here the file size limit of the process) leaves no file.
TEST_F(PackageSave, FailedWriteLeavesNoHalfWrittenFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit of the process (RLIMIT_FSIZE), which Windows lacks";
#else
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error that the library can report.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  // Starting from the old values keeps the hard limit as it is. Lowering that too would stop an
  // unprivileged process from raising the soft limit again.
  rlimit low = old;
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const fs::path out = Path("out.bin");
  const int32_t result = IPU1_SaveComponentToFile(package_, 1, out.string().c_str());
  // Both outcomes are stored first and checked after the old limit is back. The limit holds for
  // the whole process, so a report written by the test framework would fall under it as well.
  const bool left = fs::exists(out);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, -4);
  EXPECT_FALSE(left);
  // A small component still fits under the limit and is written whole.
  EXPECT_EQ(IPU1_SaveComponentToFile(package_, 0, out.string().c_str()), 5);
#endif
}

// The header as a C host includes it (c_header_check.c): the records, constants and exports.
TEST(PublicHeader, CompilesAsCAndItsExportsAreReachable) { EXPECT_EQ(brevant_c_header_check(), 1); }

}  // namespace
}  // namespace package_test
