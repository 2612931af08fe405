/*
 * Allocates blocks of several sizes from one buffer object, writes to both ends of each, and
 * checks that release leaves it empty.
 */
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(LargeBuffer, PageAlignedWritableAndReleased) {
  platform::LargeBuffer buffer;
  for (std::size_t size : {std::size_t{0}, std::size_t{5000}, (std::size_t{3} << 20) + 1}) {
    ASSERT_TRUE(buffer.allocate(size)) << size;
    const std::size_t usable = size == 0 ? 1 : size;
    EXPECT_EQ(buffer.size(), usable);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0u);
    buffer.data()[usable - 1] = 2;  // the whole block can be written
    buffer.data()[0] = 1;
    // A request for 0 gives one usable byte, so both writes hit the same place and the later 1
    // remains.
    EXPECT_EQ(buffer.data()[usable - 1], usable == 1 ? 1 : 2);
  }
  buffer.release();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}
