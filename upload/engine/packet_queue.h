// The in-queue of received packets: a ring of 20 slots guarded by its own mutex (waits of at
// most 5000 ms), plus the one packet under assembly, which only the receiving thread touches.
#pragma once

#include <memory>

#include "timed_mutex.h"

// A borrowed run of bytes; the queue copies what it is given and never keeps the pointer.
struct Piece {
  int length;
  const void* data;
};

class CPacketQueue {
 public:
  static constexpr int IN_QUEUE_SLOTS = 20;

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

  // The packet under assembly (no lock: only the receiving thread uses it).
  int BeginPartial(int total, Piece piece);  // drops any assembly, allocates total, copies piece
  int AppendPartial(Piece piece);            // copies behind the assembled bytes; −6 if over total
  int CommitPartial();                       // queues the assembly and drops it; Push's result
  int DropPartial();
  int GetPartialTotal() const { return m_nPartialTotal; }
  int GetPartialSize() const { return m_nPartialSize; }

  // Forms of the above that hand a block over instead of copying it, for the receive path.
  int PushBlock(std::unique_ptr<char[]> block, int length);
  void AdoptPartial(std::unique_ptr<char[]> buffer, int total, int assembled);
  char* PartialBuffer() { return m_pPartial.get(); }
  void AdvancePartial(int n) { m_nPartialSize += n; }

 private:
  struct Slot {
    int length = 0;
    std::unique_ptr<char[]> data;
  };

  int PopLocked(void* buffer, int capacity, int& length);  // Pop with the mutex held

  platform::TimedMutex m_hMutex;
  Slot m_Slots[IN_QUEUE_SLOTS];
  int m_nWrite = 0;
  int m_nRead = 0;
  int m_nCount = 0;
  int m_nPartialSize = 0;
  std::unique_ptr<char[]> m_pPartial;
  int m_nPartialTotal = 0;
};
