// What the tests need of the in-queue beyond the engine's own use of it: a packet queued from
// pieces (as the receive path would hand one over) and the number of packets queued.
#pragma once

#include <cstring>
#include <optional>

#include "upload/engine/lock_bounds.h"
#include "upload/engine/packet_queue.h"

struct CPacketQueueProbe {
  // Queues one packet made of the pieces, copied one after the other.
  static QueueResult Push(CPacketQueue& queue, const Piece* pieces, int n) {
    long long total = 0;
    for (int i = 0; i < n; ++i) total += pieces[i].length;
    Block block = AllocateBlock(static_cast<std::size_t>(total));
    if (!block) return QueueResult::Full;
    char* at = block.get();
    for (int i = 0; i < n; ++i) {
      if (pieces[i].length > 0) std::memcpy(at, pieces[i].data, static_cast<std::size_t>(pieces[i].length));
      at += pieces[i].length;
    }
    return queue.PushBlock(std::move(block), static_cast<int>(total));
  }
  // The packets queued (a batch counts each of its packets); none when the lock was not had.
  static std::optional<int> Count(CPacketQueue& queue) {
    platform::TimedLockGuard lock(queue.m_hMutex, lock_bound::kQueue);
    if (lock.result() != platform::LockResult::Obtained) return std::nullopt;
    return queue.m_nPackets;
  }
};
