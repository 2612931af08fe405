// The package functions of libbrevant.so under load: a package made by fwpkg is opened, read
// component by component and closed 1,000 times, from four threads at once. Each open reads the
// whole file and checks its tag; nothing of it may stay behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <brevant.h>
#include "tests/common/process_counts.h"

namespace {

namespace fs = std::filesystem;

std::string component_bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  // As 29 is odd, 256 consecutive positions hold every byte value once. The seed shifts the
  // pattern: seed 1 starts 1, 30, 59 and seed 2 starts 2, 31, 60, so mixed-up components do not
  // compare equal.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 29 + static_cast<std::size_t>(seed)) & 0xFF);
  return bytes;
}

TEST(PackageLoad, AThousandOpensReadEveryComponentAndLeaveNothingBehind) {
  constexpr int kOpens = 1000;
  constexpr int kThreads = 4;
  const fs::path dir = fs::current_path() / "package_load";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The sizes must stay within the 32768-byte buffer each thread reads into.
  const std::vector<std::string> parts{component_bytes(4096, 1), component_bytes(1, 2), component_bytes(20000, 3)};
  std::string command = std::string("'") + FWPKG_PATH + "' create '" + (dir / "load.pkg").string() + "'";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path part = dir / ("part" + std::to_string(i) + ".bin");
    // The temporary stream closes at the end of this statement, so the part is completely written
    // before fwpkg reads it.
    std::ofstream(part, std::ios::binary) << parts[i];
    // The order of these options must match parts, since the threads compare component i with
    // parts[i].
    command += " --component '" + part.string() + "'";
  }
  command += " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string package_path = (dir / "load.pkg").string();

  counts::settle_runtime();
  // The baseline is taken after fwpkg has finished and before the first thread starts, so neither
  // distorts the comparison at the end.
  const counts::Snapshot before;
  std::atomic<int> failures{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(32768);
      // Each thread makes 250 rounds; kOpens must divide evenly by kThreads, or the expected total
      // of opens is not reached.
      for (int n = 0; n < kOpens / kThreads; ++n) {
        Package* package = nullptr;
        const int32_t count = IPU1_OpenPackage(package_path.c_str(), &package);
        if (count != static_cast<int32_t>(parts.size()) || package == nullptr) {
          ++failures;
          // A wrong count can still come with a handle, which has to be closed or it would also
          // upset the descriptor check.
          if (package) IPU1_ClosePackage(package);
          continue;
        }
        ++opened;
        for (int32_t i = 0; i < count; ++i) {
          const std::string& want = parts[static_cast<std::size_t>(i)];
          const int32_t size = IPU1_GetComponentData(package, i, buffer.data(), static_cast<int32_t>(buffer.size()));
          if (size != static_cast<int32_t>(want.size()) || std::string(buffer.data(), want.size()) != want) ++failures;
        }
        // The valid indexes are 0 to 2, so count is the first one past the end.
        if (IPU1_GetComponentData(package, count, nullptr, 0) != IPU1_PKG_NO_SUCH_INDEX) ++failures;
        if (IPU1_ClosePackage(package) != 1) ++failures;
      }
    });
  }
  // The joins come first so that both counters are final and the test's own threads are gone
  // before the thread count is compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(opened.load(), kOpens);
  EXPECT_EQ(counts::threads_settle_to(before.threads), before.threads) << counts::thread_names();
  EXPECT_EQ(counts::descriptors(), before.descriptors);
  fs::remove_all(dir);
}

}  // namespace
