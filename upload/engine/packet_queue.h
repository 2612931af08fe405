// The in-queue of received packets: a ring of 20 slots guarded by its own mutex (waits of at
// most lock_bound::kQueue), plus the one packet under assembly, which only the receiving thread touches.
// A slot holds one packet in a block of its own, or a batch: the whole packets that one read
// brought, left where they were read and handed over together (one lock for all of them).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/timed_mutex.h"

// A borrowed run of bytes: one piece of a payload, used only during the call it is given to.
struct Piece {
  int length;
  const void* data;
};

// A heap block of packet bytes. It comes from malloc so that the packet under assembly can grow
// with realloc, which moves large blocks by remapping their pages rather than copying them.
struct FreeBlock {
  void operator()(char* block) const noexcept { std::free(block); }
};
using Block = std::unique_ptr<char[], FreeBlock>;
Block AllocateBlock(std::size_t size);  // empty on failure; a size of 0 still gives a block

// A block of bytes read from the stream, shared by the reader (who reads into it) and the
// batches of packets handed over from it (who read out of it). The reader writes into it again
// only while it holds the one reference: Exclusive() sees every other holder's release.
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::size_t size);  // empty when the memory is not there
  SharedBytes(const SharedBytes& other);
  SharedBytes(SharedBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedBytes& operator=(SharedBytes other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedBytes();

  explicit operator bool() const { return block_ != nullptr; }
  char* data() const;
  bool Exclusive() const { return block_ != nullptr && block_->refs.load(std::memory_order_acquire) == 1; }

 private:
  struct Header {
    std::atomic<int> refs;
  };
  Header* block_ = nullptr;
};

// Whole packets framed in one block of read bytes: payload i is bytes.data()[offset, offset + length).
struct PacketBatch {
  struct Run {
    int offset;
    int length;
  };
  SharedBytes bytes;
  std::vector<Run> packets;
  std::size_t next = 0;  // the packets before it have been taken
};

// One slot of the queue: a packet of its own (data) or a batch.
struct QueueSlot {
  int length = 0;  // the packet's length; for a batch, the length of its next packet
  Block data;
  std::unique_ptr<PacketBatch> batch;
};

// The packets taken from the queue at once (CPacketQueue::TakeAll), handed out oldest first.
// Their bytes live as long as this object.
class TakenPackets {
 public:
  // The next packet: true with its bytes and length, false once all are handed out.
  bool Next(const char*& data, int& length);

 private:
  friend class CPacketQueue;
  static constexpr int kSlots = 20;  // CPacketQueue::IN_QUEUE_SLOTS
  QueueSlot slots_[kSlots];
  int count_ = 0;
  int slot_ = 0;
};

// The outcome of a queue operation. An operation under the queue mutex that did not obtain it
// changes nothing: LockTimedOut when the mutex was not had within lock_bound::kQueue (or its
// wait failed), LockAbandoned when its previous owner ended while holding it.
enum class QueueResult {
  Ok,
  LockTimedOut,
  LockAbandoned,
  Full,       // a push: 20 slots are filled, or the packet's block cannot be allocated
  Empty,      // a peek or a pop: nothing is queued
  WrongSize,  // PopExact: the oldest packet is not of the given size (nothing taken)
};

class CPacketQueue {
 public:
  static constexpr int IN_QUEUE_SLOTS = TakenPackets::kSlots;
  // What a packet under assembly holds before any of its bytes have arrived. Beyond it the
  // buffer doubles (up to the expected size) only once it is full, so a header that announces
  // 99,999,999 bytes costs this much until the bytes come, and never more than twice what has
  // arrived. Above the receive buffer's size (CSocketCommon::kRecvBufSize), so large payloads
  // are read straight into the packet from the first read on.
  static constexpr int kFirstPartialStep = 128 * 1024;

  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // The reader's operations, one lock each: the oldest packet's size, and taking the oldest
  // packet into a buffer of exactly its size.
  QueueResult PeekFront(int& length);
  QueueResult PopExact(void* buffer, int length);
  // Takes every queued packet under one lock, without copying any (Empty: none was queued).
  QueueResult TakeAll(TakenPackets& taken);

  // Queues a whole block as one packet, without copying it.
  QueueResult PushBlock(Block block, int length);
  // Queues a batch of at least one packet in one slot (Full when no slot is free).
  QueueResult PushBatch(std::unique_ptr<PacketBatch> batch);

  // The packet under assembly (no lock: only the receiving thread uses it). The receive path
  // reads straight into the free room of its buffer, which grows as bytes arrive
  // (kFirstPartialStep).
  // Drops any assembly and expects `total` bytes; false for a total below 1 or without memory.
  bool StartPartial(int total);
  bool GrowPartial();  // more room, up to the expected size; false without memory
  int PartialRoom() const { return m_nPartialCapacity - m_nPartialSize; }
  char* PartialEnd() { return m_pPartial.get() + m_nPartialSize; }
  void AdvancePartial(int n) { m_nPartialSize += n; }
  QueueResult CommitPartial();  // queues the assembly and drops it; PushBlock's result
  void DropPartial();
  int GetPartialTotal() const { return m_nPartialTotal; }
  int GetPartialSize() const { return m_nPartialSize; }
  int GetPartialCapacity() const { return m_nPartialCapacity; }

 private:
  friend struct CPacketQueueProbe;  // the tests' look at the count (tests/upload/engine/queue_probe.h)

  QueueResult PushSlot(QueueSlot slot, int packets);

  platform::TimedMutex m_hMutex;
  QueueSlot m_Slots[IN_QUEUE_SLOTS];
  int m_nWrite = 0;
  int m_nRead = 0;
  int m_nCount = 0;    // filled slots
  int m_nPackets = 0;  // packets in them
  int m_nPartialSize = 0;
  Block m_pPartial;
  int m_nPartialTotal = 0;
  int m_nPartialCapacity = 0;
};
