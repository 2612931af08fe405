/*
 * Takes the static start count of SocketLayer through one ordered run, from zero up by successful
 * starts and back down by stops until a stop is refused.
 */
#include "platform/socket_layer.h"

#include <gtest/gtest.h>

using platform::SocketLayer;

TEST(SocketLayer, VersionNegotiationAndCounting) {
  ASSERT_EQ(SocketLayer::start_count(), 0);
  std::uint16_t got = 0;
  ASSERT_EQ(SocketLayer::start(SocketLayer::make_version(2, 2), &got), 0);
  EXPECT_EQ(got, 0x0202);
  ASSERT_EQ(SocketLayer::start(SocketLayer::make_version(3, 1), &got), 0);
  EXPECT_EQ(got, 0x0202) << "a higher request gets the highest version offered";
  ASSERT_EQ(SocketLayer::start(SocketLayer::make_version(1, 1), &got), 0);
  EXPECT_EQ(got, SocketLayer::make_version(1, 1));
  // A refused start leaves the count alone: three successes and this failure give 3, so three
  // stops succeed and the fourth fails.
  EXPECT_EQ(SocketLayer::start(SocketLayer::make_version(1, 0), &got), 10092);
  EXPECT_EQ(SocketLayer::start_count(), 3);
  EXPECT_TRUE(SocketLayer::started());
  EXPECT_EQ(SocketLayer::stop(), 0);
  EXPECT_EQ(SocketLayer::stop(), 0);
  EXPECT_TRUE(SocketLayer::started());
  EXPECT_EQ(SocketLayer::stop(), 0);
  EXPECT_FALSE(SocketLayer::started());
  EXPECT_EQ(SocketLayer::stop(), 10093);
}
