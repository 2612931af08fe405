#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/upload/engine/engine_test_support.h"
#include "upload/engine/packet_queue.h"
#include "upload/engine/socket_common.h"

namespace {

std::string header_bytes(int payload) {
  unsigned char h[16];
  CSocketCommon::BuildHeader(payload, h);
  return std::string(reinterpret_cast<char*>(h), 16);
}

TEST(Framing, HeaderBytes) {
  EXPECT_EQ(header_bytes(1234), std::string("DOOFTEN\0" "1250\0\0\0\0", 16));
  EXPECT_EQ(header_bytes(0), std::string("DOOFTEN\0" "16\0\0\0\0\0\0", 16));
  // Eight digits fill the field and leave no NUL; they read back all the same.
  EXPECT_EQ(header_bytes(12345678 - 16), std::string("DOOFTEN\0" "12345678", 16));
  EXPECT_EQ(header_bytes(CSocketCommon::kMaxPayload), std::string("DOOFTEN\0" "99999999", 16));
}

TEST(Framing, ParseHeaderReadsTheDigitsUpToTheFirstOtherByte) {
  struct Case {
    std::string bytes;
    int total;
  };
  const Case cases[] = {
      {std::string("DOOFTEN\0" "1250\0\0\0\0", 16), 1250},
      {std::string("DOOFTEN\0" "12345678", 16), 12345678},
      {std::string("DOOFTEN\0" "16\0\0\0\0\0\0", 16), 16},
      {std::string("DOOFTEN\0" "15\0\0\0\0\0\0", 16), -1},      // below the header's own size
      {std::string("DOOFTEN\0" "0\0\0\0\0\0\0\0", 16), -1},
      {std::string("DOOFTEN\0" "\0\0\0\0\0\0\0\0", 16), -1},    // no digits
      {std::string("DOOFTEN\0" "abc\0\0\0\0\0", 16), -1},       // not a number
      // Any padding after the digits: blanks, other text, a NUL before more bytes.
      {std::string("DOOFTEN\0" "26      ", 16), 26},
      {std::string("DOOFTEN\0" "2078    ", 16), 2078},
      {std::string("DOOFTEN\0" "1250\0\0\0x", 16), 1250},
      {std::string("DOOFTEN\0" "1250\t\r\n ", 16), 1250},
      {std::string("DOOFTEN\0" "12 4\0\0\0\0", 16), -1},        // 12: below the header's own size
      {std::string("DOOFTEN\0" "16abcdef", 16), 16},
      {std::string("DOOFTEN\0" " 26     ", 16), -1},             // padding before the digits
      {std::string("DOOFTEN\0" "-20\0\0\0\0\0", 16), -1},
      {std::string("DOOFTEM\0" "1250\0\0\0\0", 16), -1},        // magic
      {std::string("DOOFTENX" "1250\0\0\0\0", 16), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(8));
    EXPECT_EQ(CSocketCommon::ParseHeader(reinterpret_cast<const unsigned char*>(c.bytes.data())), c.total);
  }
}

// The queue's operations over a sequence, with the count and front size after each step.
TEST(PacketQueue, OperationsTable) {
  CPacketQueue q;
  enum Op { Push, Pop, PopSmall, Count, Front, Clear };
  struct Step {
    Op op;
    int length;  // Push: payload length (filled with its own length's low byte); Pop: expected length
    int result;
    int count_after;
    int front_after;
  };
  const Step steps[] = {
      {Count, 0, 0, 0, 0},
      {Front, 0, 0, 0, 0},
      {Pop, 0, -3, 0, 0},     // empty
      {Push, 5, 0, 1, 5},
      {Push, 7, 0, 2, 5},
      {PopSmall, 5, -4, 2, 5},  // a buffer too small takes nothing
      {Pop, 5, 0, 1, 7},
      {Push, 3, 0, 2, 7},
      {Clear, 0, 0, 0, 0},
      {Pop, 0, -3, 0, 0},
      {Push, 9, 0, 1, 9},
      {Pop, 9, 0, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    switch (s.op) {
      case Push: {
        const std::string bytes(static_cast<std::size_t>(s.length), static_cast<char>(s.length));
        const Piece piece{s.length, bytes.data()};
        EXPECT_EQ(q.Push(&piece, 1), s.result);
        break;
      }
      case Pop:
      case PopSmall: {
        std::vector<char> buffer(64, 0);
        int length = -1;
        const int capacity = s.op == PopSmall ? s.length - 1 : 64;
        EXPECT_EQ(q.Pop(buffer.data(), capacity, length), s.result);
        if (s.result == 0) {
          EXPECT_EQ(length, s.length);
          EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)),
                    std::string(static_cast<std::size_t>(s.length), static_cast<char>(s.length)));
        }
        break;
      }
      case Count: EXPECT_EQ(q.GetCount(), s.result); break;
      case Front: EXPECT_EQ(q.GetFrontSize(), s.result); break;
      case Clear: EXPECT_EQ(q.Clear(), s.result); break;
    }
    EXPECT_EQ(q.GetCount(), s.count_after);
    EXPECT_EQ(q.GetFrontSize(), s.front_after);
  }
}

TEST(PacketQueue, PiecesAreJoinedAndCopied) {
  CPacketQueue q;
  std::string a = "action=upload", b(1, '\0'), c = "FILE";
  const Piece pieces[] = {{static_cast<int>(a.size()), a.data()}, {1, b.data()}, {static_cast<int>(c.size()), c.data()}};
  ASSERT_EQ(q.Push(pieces, 3), 0);
  a.assign(a.size(), 'x');  // the queue keeps its own copy
  char out[32];
  int length = 0;
  ASSERT_EQ(q.Pop(out, sizeof out, length), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), std::string("action=upload\0FILE", 18));
}

TEST(PacketQueue, TwentySlotsRefuseTheTwentyFirstAndBothIndicesWrap) {
  CPacketQueue q;
  auto push = [&](int tag) {
    const std::string bytes(static_cast<std::size_t>(1 + tag % 3), static_cast<char>(tag));
    const Piece piece{static_cast<int>(bytes.size()), bytes.data()};
    return q.Push(&piece, 1);
  };
  auto pop = [&]() {
    char out[8];
    int length = 0;
    if (q.Pop(out, sizeof out, length) != 0) return -1;
    return static_cast<int>(out[0]);
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(push(i), 0);
  EXPECT_EQ(q.GetCount(), 20);
  EXPECT_EQ(push(99), -3) << "a 21st packet is refused";
  EXPECT_EQ(q.GetCount(), 20);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pop(), i);
  for (int i = 20; i < 25; ++i) ASSERT_EQ(push(i), 0) << "the write index wraps into the freed slots";
  EXPECT_EQ(push(99), -3);
  for (int i = 5; i < 25; ++i) EXPECT_EQ(pop(), i) << "the read index wraps in order";
  EXPECT_EQ(q.GetCount(), 0);
  EXPECT_EQ(pop(), -1);
}

TEST(PacketQueue, PacketUnderAssembly) {
  CPacketQueue q;
  EXPECT_EQ(q.GetPartialTotal(), 0);
  ASSERT_EQ(q.BeginPartial(10, Piece{4, "abcd"}), 0);
  EXPECT_EQ(q.GetPartialTotal(), 10);
  EXPECT_EQ(q.GetPartialSize(), 4);
  ASSERT_EQ(q.AppendPartial(Piece{3, "efg"}), 0);
  EXPECT_EQ(q.AppendPartial(Piece{4, "hijk"}), -6) << "never past the expected size";
  ASSERT_EQ(q.AppendPartial(Piece{3, "hij"}), 0);
  EXPECT_EQ(q.GetCount(), 0) << "an assembly is not a queued packet";
  EXPECT_EQ(q.CommitPartial(), 0);
  EXPECT_EQ(q.GetPartialTotal(), 0);
  EXPECT_EQ(q.GetPartialSize(), 0);
  char out[16];
  int length = 0;
  ASSERT_EQ(q.Pop(out, sizeof out, length), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), "abcdefghij");

  ASSERT_EQ(q.BeginPartial(5, Piece{1, "z"}), 0);
  EXPECT_EQ(q.DropPartial(), 0);
  EXPECT_EQ(q.GetPartialTotal(), 0);
}

TEST(ReceivePacket, EmptyQueueAndWrongSize) {
  CSocketCommon common;
  int size = 123;
  EXPECT_EQ(common.ReceivePacket(nullptr, size), -1);
  EXPECT_EQ(size, 0);
  const Piece piece{6, "reply!"};
  ASSERT_EQ(common.m_InQue.Push(&piece, 1), 0);
  size = 0;
  EXPECT_EQ(common.ReceivePacket(nullptr, size), 0);
  EXPECT_EQ(size, 6);
  char buffer[16];
  size = 5;
  EXPECT_EQ(common.ReceivePacket(buffer, size), -2);
  EXPECT_EQ(common.m_InQue.GetCount(), 1) << "nothing is taken";
  size = 6;
  EXPECT_EQ(common.ReceivePacket(buffer, size), 0);
  EXPECT_EQ(std::string(buffer, 6), "reply!");
  EXPECT_EQ(common.m_InQue.GetCount(), 0);
}

}  // namespace
