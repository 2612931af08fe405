// The in-queue of received packets: a ring of 20 slots guarded by its own mutex (waits of at
// most 5000 ms), plus the one packet under assembly, which only the receiving thread touches.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "platform/timed_mutex.h"

// A borrowed run of bytes; the queue copies what it is given and never keeps the pointer.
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

class CPacketQueue {
 public:
  static constexpr int IN_QUEUE_SLOTS = 20;
  // What a packet under assembly holds before any of its bytes have arrived. Beyond it the
  // buffer doubles (up to the expected size) only once it is full, so a header that announces
  // 99,999,999 bytes costs this much until the bytes come, and never more than twice what has
  // arrived. Above the receive buffer's 102,400 bytes, so large payloads are read straight
  // into the packet from the first read on.
  static constexpr int kFirstPartialStep = 128 * 1024;

  CPacketQueue();
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Operations under the queue mutex: −1 when it was not obtained within 5000 ms (or its wait
  // failed), −2 when its previous owner ended while holding it; nothing changes then.

  // Queues one packet made of the pieces, copied one after the other. 0; −3 when 20 packets are
  // queued (or the block cannot be allocated).
  int Push(const Piece* pieces, int n);
  // Copies the oldest packet into `buffer` and removes it; `length` receives its size. 0; −3 when
  // empty; −4 when `capacity` is below its size (nothing taken).
  int Pop(void* buffer, int capacity, int& length);
  int GetCount();      // count, or the lock's code
  int GetFrontSize();  // size of the oldest packet (0 when empty), or the lock's code
  // The reader's forms, one lock each: the oldest packet's size (0; −3 when empty), and taking
  // the oldest packet into a buffer of exactly its size (0; −3 when empty; −5 when its size is
  // not `length`, nothing taken).
  int PeekFront(int& length);
  int PopExact(void* buffer, int length);
  int Clear();         // frees every queued packet; 0, or the lock's code

  // The packet under assembly (no lock: only the receiving thread uses it). Its buffer grows
  // as bytes arrive (kFirstPartialStep); −3 when memory for it cannot be had.
  int BeginPartial(int total, Piece piece);  // StartPartial(total), then AppendPartial(piece)
  int AppendPartial(Piece piece);            // copies behind the assembled bytes; −6 if over total
  int CommitPartial();                       // queues the assembly and drops it; Push's result
  int DropPartial();
  int GetPartialTotal() const { return m_nPartialTotal; }
  int GetPartialSize() const { return m_nPartialSize; }
  int GetPartialCapacity() const { return m_nPartialCapacity; }

  // The receive path's forms: it reads straight into the free room of the assembly's buffer.
  int StartPartial(int total);  // drops any assembly and expects `total` (> 0) bytes; 0 or −3
  int GrowPartial();            // more room, up to the expected size; 0 or −3
  int PartialRoom() const { return m_nPartialCapacity - m_nPartialSize; }
  char* PartialEnd() { return m_pPartial.get() + m_nPartialSize; }
  void AdvancePartial(int n) { m_nPartialSize += n; }
  // Queues a whole block as one packet, without copying it.
  int PushBlock(Block block, int length);

 private:
  struct Slot {
    int length = 0;
    Block data;
  };

  int PopLocked(void* buffer, int capacity, int& length);  // Pop with the mutex held

  platform::TimedMutex m_hMutex;
  Slot m_Slots[IN_QUEUE_SLOTS];
  int m_nWrite = 0;
  int m_nRead = 0;
  int m_nCount = 0;
  int m_nPartialSize = 0;
  Block m_pPartial;
  int m_nPartialTotal = 0;
  int m_nPartialCapacity = 0;
};
