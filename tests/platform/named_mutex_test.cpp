#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#ifdef _WIN32
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

TEST(NamedMutex, SecondOpenReachesTheSameObjectWithoutOwningIt) {
  const std::string name = "dt_test_mutex_" + std::to_string(::getpid());
  platform::NamedMutex::remove(name);
  platform::NamedMutex first, second;
  ASSERT_TRUE(first.create_or_open(name));
  EXPECT_FALSE(first.existed());
  ASSERT_TRUE(second.create_or_open(name));
  EXPECT_TRUE(second.existed());
  // Neither open took ownership: the first try succeeds; the other handle, used from another
  // thread as another process would, then sees it taken, and takes it once it is given back.
  auto try_other = [&] {
    return std::async(std::launch::async,
                      [&] {
                        const bool taken = second.try_lock();
                        if (taken) second.unlock();
                        return taken;
                      })
        .get();
  };
  ASSERT_TRUE(first.try_lock());
  EXPECT_FALSE(try_other());
  first.unlock();
  EXPECT_TRUE(try_other());
  first.close();
  second.close();
  EXPECT_FALSE(first.is_open());
  platform::NamedMutex::remove(name);
}

TEST(NamedMutex, ANameThatCannotBeCreatedFails) {
  platform::NamedMutex m;
  EXPECT_FALSE(m.create_or_open(std::string(300, 'x')));
  EXPECT_NE(m.error(), 0);
  EXPECT_FALSE(m.is_open());
}
