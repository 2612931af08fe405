#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

TEST(NamedMutex, SecondOpenReachesTheSameObjectWithoutOwningIt) {
  const std::string name = "dt_test_mutex_" + std::to_string(::getpid());
  platform::NamedMutex::remove(name);
  platform::NamedMutex first, second;
  ASSERT_TRUE(first.create_or_open(name));
  EXPECT_FALSE(first.existed());
  ASSERT_TRUE(second.create_or_open(name));
  EXPECT_TRUE(second.existed());
  // Neither open took ownership: the first try succeeds; the other handle then sees it taken.
  ASSERT_TRUE(first.try_lock());
  EXPECT_FALSE(second.try_lock());
  first.unlock();
  EXPECT_TRUE(second.try_lock());
  second.unlock();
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
