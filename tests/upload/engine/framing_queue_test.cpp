/*
 * Exercises packet framing and queueing in memory, with no socket involved. Header bytes are built
 * and parsed on their own, then packets enter a queue singly, as a batch or through a partial
 * assembly, and leave by exact size or in one take. Push and Count go through CPacketQueueProbe,
 * while the other queue calls are made directly on the object. A reader first asks for the front
 * packet's length and then pops with that same length, and ReceivePacket follows the same two
 * steps one layer up. Each test makes its own queue or socket object, so the tests do not depend
 * on one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/upload/engine/engine_test_support.h"
#include "tests/upload/engine/queue_probe.h"
#include "upload/engine/packet_queue.h"
#include "upload/engine/socket_common.h"

namespace {

// The length is passed explicitly because the header has a NUL at byte 7 and usually more after
// the digits, where a plain C string would end.
std::string header_bytes(int payload) {
  unsigned char h[16];
  CSocketCommon::BuildHeader(payload, h);
  return std::string(reinterpret_cast<char*>(h), 16);
}

// The number written at byte 8 counts the header too: a payload of 1234 gives 1234 + 16 = 1250.
// The expected literals are split after "\0" because "\01250" would be read as the octal escape
// \012 followed by "50".
TEST(Framing, HeaderBytes) {
  EXPECT_EQ(header_bytes(1234), std::string("DOOFTEN\0"
                                            "1250\0\0\0\0",
                                            16));
  EXPECT_EQ(header_bytes(0), std::string("DOOFTEN\0"
                                         "16\0\0\0\0\0\0",
                                         16));
  // Eight digits fill the field and leave no NUL; they read back all the same.
  EXPECT_EQ(header_bytes(12345678 - 16), std::string("DOOFTEN\0"
                                                     "12345678",
                                                     16));
  // 99999983 + 16 = 99999999, the largest total that eight digits can hold.
  EXPECT_EQ(header_bytes(99999983), std::string("DOOFTEN\0"
                                                "99999999",
                                                16));
}

// A total of 16, a packet without payload, is the smallest one accepted. Byte 7 belongs to the
// check as well: "DOOFTENX" is refused although its number is good.
TEST(Framing, ParseHeaderReadsTheDigitsUpToTheFirstOtherByte) {
  struct Case {
    std::string bytes;
    // Expected length of the whole packet, header included, or -1 when the header is refused.
    int total;
  };
  const Case cases[] = {
      {std::string("DOOFTEN\0"
                   "1250\0\0\0\0",
                   16),
       1250},
      {std::string("DOOFTEN\0"
                   "12345678",
                   16),
       12345678},
      {std::string("DOOFTEN\0"
                   "16\0\0\0\0\0\0",
                   16),
       16},
      {std::string("DOOFTEN\0"
                   "15\0\0\0\0\0\0",
                   16),
       -1},  // below the header's own size
      {std::string("DOOFTEN\0"
                   "0\0\0\0\0\0\0\0",
                   16),
       -1},
      {std::string("DOOFTEN\0"
                   "\0\0\0\0\0\0\0\0",
                   16),
       -1},  // no digits
      {std::string("DOOFTEN\0"
                   "abc\0\0\0\0\0",
                   16),
       -1},  // not a number
      // Any padding after the digits: blanks, other text, a NUL before more bytes.
      {std::string("DOOFTEN\0"
                   "26      ",
                   16),
       26},
      {std::string("DOOFTEN\0"
                   "2078    ",
                   16),
       2078},
      {std::string("DOOFTEN\0"
                   "1250\0\0\0x",
                   16),
       1250},
      {std::string("DOOFTEN\0"
                   "1250\t\r\n ",
                   16),
       1250},
      {std::string("DOOFTEN\0"
                   "12 4\0\0\0\0",
                   16),
       -1},  // 12: below the header's own size
      {std::string("DOOFTEN\0"
                   "16abcdef",
                   16),
       16},
      {std::string("DOOFTEN\0"
                   " 26     ",
                   16),
       -1},  // padding before the digits
      {std::string("DOOFTEN\0"
                   "-20\0\0\0\0\0",
                   16),
       -1},
      {std::string("DOOFTEM\0"
                   "1250\0\0\0\0",
                   16),
       -1},  // magic
      {std::string("DOOFTENX"
                   "1250\0\0\0\0",
                   16),
       -1},
  };
  for (const Case& c : cases) {
    // Shows the number field of a failing case. The cases with a wrong magic carry the same "1250"
    // as a good one, so the trace alone does not tell them apart.
    SCOPED_TRACE(c.bytes.substr(8));
    EXPECT_EQ(CSocketCommon::ParseHeader(reinterpret_cast<const unsigned char*>(c.bytes.data())), c.total);
  }
}

// The reader's operations over a sequence, with the count and front size after each step.
TEST(PacketQueue, OperationsTable) {
  // One queue lives through the whole table, so a row's expected result depends on the rows above
  // it; inserting or moving a row changes the counts that follow.
  CPacketQueue q;
  enum Op { Push, Peek, Pop };
  struct Step {
    Op op;
    int length;  // Push: payload length (filled with its own length's low byte); Peek, Pop: the size
    QueueResult result;
    int count_after;
  };
  const Step steps[] = {
      {Peek, 0, QueueResult::Empty, 0},
      {Pop, 0, QueueResult::Empty, 0},
      {Push, 5, QueueResult::Ok, 1},
      {Push, 7, QueueResult::Ok, 2},
      {Peek, 5, QueueResult::Ok, 2},
      {Pop, 4, QueueResult::WrongSize, 2},  // not the oldest packet's size: nothing taken
      {Pop, 5, QueueResult::Ok, 1},
      {Peek, 7, QueueResult::Ok, 1},
      {Pop, 7, QueueResult::Ok, 0},
      {Pop, 7, QueueResult::Empty, 0},
      {Push, 0, QueueResult::Ok, 1},  // a packet without bytes is a packet all the same
      {Pop, 0, QueueResult::Ok, 0},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    // The fill byte equals the length, so the packets of 5 and 7 bytes differ in content as well
    // as size.
    const std::string bytes(static_cast<std::size_t>(s.length), static_cast<char>(s.length));
    switch (s.op) {
      case Push: {
        // The piece points into a string that ends with this iteration, so the queue has to hold
        // its own copy for a Pop in a later step to match.
        const Piece piece{s.length, bytes.data()};
        EXPECT_EQ(CPacketQueueProbe::Push(q, &piece, 1), s.result);
        break;
      }
      case Peek: {
        // No packet has length -1, so a peek that reports Ok without writing the length fails even
        // for the empty packet.
        int length = -1;
        EXPECT_EQ(q.PeekFront(length), s.result);
        if (s.result == QueueResult::Ok) {
          EXPECT_EQ(length, s.length);
        }
        break;
      }
      case Pop: {
        std::vector<char> buffer(64, 0);
        EXPECT_EQ(q.PopExact(buffer.data(), s.length), s.result);
        if (s.result == QueueResult::Ok) {
          EXPECT_EQ(std::string(buffer.data(), bytes.size()), bytes);
        }
        break;
      }
    }
    // Checking the count after refused steps too shows that a WrongSize pop leaves both packets in
    // place.
    EXPECT_EQ(CPacketQueueProbe::Count(q), s.count_after);
  }
}

TEST(PacketQueue, TwentySlotsRefuseTheTwentyFirstAndBothIndicesWrap) {
  CPacketQueue q;
  // Packets are 1 to 3 bytes long and filled with their tag, so neighbours differ in size: tag 20
  // gives 1 + 20 % 3 = 3 bytes of value 20.
  auto push = [&](int tag) {
    const std::string bytes(static_cast<std::size_t>(1 + tag % 3), static_cast<char>(tag));
    const Piece piece{static_cast<int>(bytes.size()), bytes.data()};
    return CPacketQueueProbe::Push(q, &piece, 1);
  };
  // Returns the tag of the oldest packet, or -1 if there is none. The peek comes first because
  // PopExact takes nothing unless the size matches.
  auto pop = [&]() {
    char out[8];
    int length = 0;
    if (q.PeekFront(length) != QueueResult::Ok || q.PopExact(out, length) != QueueResult::Ok) return -1;
    return static_cast<int>(out[0]);
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(push(i), QueueResult::Ok);
  EXPECT_EQ(CPacketQueueProbe::Count(q), 20);
  // Tag 99 lies outside the range 0 to 24 popped below, so a refused packet that was stored after
  // all would break the sequence.
  EXPECT_EQ(push(99), QueueResult::Full) << "a 21st packet is refused";
  EXPECT_EQ(CPacketQueueProbe::Count(q), 20);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pop(), i);
  for (int i = 20; i < 25; ++i) ASSERT_EQ(push(i), QueueResult::Ok) << "the write index wraps into the freed slots";
  EXPECT_EQ(push(99), QueueResult::Full);
  for (int i = 5; i < 25; ++i) EXPECT_EQ(pop(), i) << "the read index wraps in order";
  EXPECT_EQ(CPacketQueueProbe::Count(q), 0);
  EXPECT_EQ(pop(), -1);
}

// A batch fills one slot however many packets it holds; its packets come out one by one through
// PeekFront/PopExact or all at once through TakeAll, in order with the single packets around it,
// and its bytes stay valid in the taken packets after the queue has let go of them.
TEST(PacketQueue, BatchTakesOneSlotAndComesOutPacketByPacket) {
  CPacketQueue q;
  auto push = [&](const std::string& bytes) {
    const Piece piece{static_cast<int>(bytes.size()), bytes.data()};
    return CPacketQueueProbe::Push(q, &piece, 1);
  };
  // Lays the payloads end to end in one buffer and records an offset and a length for each: "bb",
  // "ccc" and "dddd" become {0, 2}, {2, 3} and {5, 4} over 9 bytes.
  auto batch_of = [](const std::vector<std::string>& payloads) {
    auto batch = std::make_unique<PacketBatch>();
    std::string all;
    for (const std::string& p : payloads) {
      // The offset is the size of the text so far, so it must be recorded before the payload is
      // appended.
      batch->packets.push_back({static_cast<int>(all.size()), static_cast<int>(p.size())});
      all += p;
    }
    batch->bytes = SharedBytes(all.size());
    std::memcpy(batch->bytes.data(), all.data(), all.size());
    return batch;
  };
  // Two different marker texts keep an empty queue apart from a pop that fails after a successful
  // peek.
  auto pop = [&]() {
    int length = 0;
    if (q.PeekFront(length) != QueueResult::Ok) return std::string("<none>");
    std::string out(static_cast<std::size_t>(length), '\0');
    return q.PopExact(out.data(), length) == QueueResult::Ok ? out : std::string("<failed>");
  };

  ASSERT_EQ(push("a"), QueueResult::Ok);
  ASSERT_EQ(q.PushBatch(batch_of({"bb", "ccc", "dddd"})), QueueResult::Ok);
  ASSERT_EQ(push("e"), QueueResult::Ok);
  EXPECT_EQ(CPacketQueueProbe::Count(q), 5) << "the batch's packets are counted one by one";
  EXPECT_EQ(pop(), "a");
  EXPECT_EQ(pop(), "bb");
  int length = 0;
  char wrong[8];
  EXPECT_EQ(q.PopExact(wrong, 2), QueueResult::WrongSize) << "the batch's next packet is 3 bytes";
  EXPECT_EQ(q.PeekFront(length), QueueResult::Ok);
  EXPECT_EQ(length, 3);

  auto drain = [](TakenPackets& taken) {
    std::vector<std::string> out;
    const char* data = nullptr;
    int n = 0;
    while (taken.Next(data, n)) out.emplace_back(data, static_cast<std::size_t>(n));
    return out;
  };
  TakenPackets taken;
  // The take starts in the middle of the batch: "a" and "bb" are already gone, so two batch
  // packets and the single "e" remain.
  ASSERT_EQ(q.TakeAll(taken), QueueResult::Ok);
  EXPECT_EQ(CPacketQueueProbe::Count(q), 0);
  ASSERT_EQ(q.PushBatch(batch_of({"f"})), QueueResult::Ok);  // the queue reuses the freed slots
  EXPECT_EQ(drain(taken), std::vector<std::string>({"ccc", "dddd", "e"}));
  ASSERT_EQ(q.TakeAll(taken), QueueResult::Ok);
  EXPECT_EQ(drain(taken), std::vector<std::string>({"f"}));
  EXPECT_EQ(q.TakeAll(taken), QueueResult::Empty);

  // Nineteen singles and a batch of two fill twenty slots but count as 19 + 2 = 21 packets, so the
  // limit applies to slots and not to packets.
  for (int i = 0; i < 19; ++i) ASSERT_EQ(push("x"), QueueResult::Ok);
  EXPECT_EQ(q.PushBatch(batch_of({"y", "z"})), QueueResult::Ok) << "the twentieth slot";
  EXPECT_EQ(q.PushBatch(batch_of({"w"})), QueueResult::Full);
  EXPECT_EQ(push("v"), QueueResult::Full);
  EXPECT_EQ(CPacketQueueProbe::Count(q), 21);
}

// The receive path's assembly: read straight into the buffer's free room, grown as it fills,
// then queued whole.
TEST(PacketQueue, PacketUnderAssembly) {
  CPacketQueue q;
  EXPECT_EQ(q.GetPartialTotal(), 0);
  EXPECT_FALSE(q.StartPartial(0)) << "a packet expects at least one byte";
  // The first step is 128 KiB, written out: a step of another size fails here.
  constexpr int kFirstStep = 128 * 1024;
  // 131072 + 10 = 131082 bytes, so the first step cannot hold the packet and one growth is needed
  // for the last 10.
  const int total = kFirstStep + 10;
  ASSERT_TRUE(q.StartPartial(total));
  EXPECT_EQ(q.GetPartialTotal(), total);
  EXPECT_EQ(q.PartialRoom(), kFirstStep);
  std::string expected;
  while (q.GetPartialSize() < total) {
    if (q.PartialRoom() == 0) {
      ASSERT_TRUE(q.GrowPartial());
    }
    // Writes run at 1000 bytes until 72 remain of the first step, then 10 follow after the growth.
    // Nothing here caps n at the total, so the room itself must end there.
    const int n = std::min(q.PartialRoom(), 1000);
    std::memset(q.PartialEnd(), 'a' + q.GetPartialSize() % 26, static_cast<std::size_t>(n));
    // The letter depends on the bytes already assembled, 'a' at 0 and 'm' at 1000, so this line
    // has to run before AdvancePartial moves that count.
    expected.append(static_cast<std::size_t>(n), static_cast<char>('a' + q.GetPartialSize() % 26));
    q.AdvancePartial(n);
  }
  EXPECT_FALSE(q.GrowPartial()) << "never past the expected size";
  EXPECT_EQ(CPacketQueueProbe::Count(q), 0) << "an assembly is not a queued packet";
  EXPECT_EQ(q.CommitPartial(), QueueResult::Ok);
  EXPECT_EQ(q.GetPartialTotal(), 0);
  EXPECT_EQ(q.GetPartialSize(), 0);
  std::string out(static_cast<std::size_t>(total), '\0');
  ASSERT_EQ(q.PopExact(out.data(), total), QueueResult::Ok);
  // EXPECT_TRUE keeps a mismatch from printing two strings of 131082 bytes.
  EXPECT_TRUE(out == expected);

  ASSERT_TRUE(q.StartPartial(5));
  q.DropPartial();
  EXPECT_EQ(q.GetPartialTotal(), 0);
  EXPECT_EQ(CPacketQueueProbe::Count(q), 0);
}

TEST(ReceivePacket, EmptyQueueAndWrongSize) {
  CSocketCommon common;
  // Starts at a value other than 0, so the 0 expected after the call must have been written by it.
  int size = 123;
  EXPECT_EQ(common.ReceivePacket(nullptr, size), TakeResult::Empty);
  EXPECT_EQ(size, 0);
  const Piece piece{6, "reply!"};
  ASSERT_EQ(CPacketQueueProbe::Push(common.InQueue(), &piece, 1), QueueResult::Ok);
  size = 0;
  // A null buffer asks for the size alone: it reports 6 and leaves the packet queued for the calls
  // below.
  EXPECT_EQ(common.ReceivePacket(nullptr, size), TakeResult::Ok);
  EXPECT_EQ(size, 6);
  char buffer[16];
  // With a buffer, size is an input that must equal the packet's length; 5 for a packet of 6 is
  // refused, not cut short.
  size = 5;
  EXPECT_EQ(common.ReceivePacket(buffer, size), TakeResult::WrongSize);
  EXPECT_EQ(size, 5) << "the size is kept";
  EXPECT_EQ(CPacketQueueProbe::Count(common.InQueue()), 1) << "nothing is taken";
  size = 6;
  EXPECT_EQ(common.ReceivePacket(buffer, size), TakeResult::Ok);
  EXPECT_EQ(std::string(buffer, 6), "reply!");
  EXPECT_EQ(CPacketQueueProbe::Count(common.InQueue()), 0);
  size = 6;
  EXPECT_EQ(common.ReceivePacket(buffer, size), TakeResult::Empty);
  EXPECT_EQ(size, 0);
}

}  // namespace
