#include "upload/engine/packet_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "upload/engine/lock_bounds.h"

namespace {

// The result of a queue operation whose lock was not obtained normally.
QueueResult lock_failure(platform::LockResult r) {
  return r == platform::LockResult::Abandoned ? QueueResult::LockAbandoned : QueueResult::LockTimedOut;
}

}  // namespace

Block AllocateBlock(std::size_t size) { return Block(static_cast<char*>(std::malloc(size > 0 ? size : 1))); }

CPacketQueue::CPacketQueue() = default;

CPacketQueue::~CPacketQueue() {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  for (Slot& slot : m_Slots) {
    slot.data.reset();
    slot.length = 0;
  }
  m_nCount = 0;
  m_pPartial.reset();
}

QueueResult CPacketQueue::Push(const Piece* pieces, int n) {
  long long total = 0;
  for (int i = 0; i < n; ++i) {
    if (pieces[i].length < 0) return QueueResult::Full;
    total += pieces[i].length;
  }
  if (total > 0x7FFFFFFF) return QueueResult::Full;
  Block block = AllocateBlock(static_cast<std::size_t>(total));
  if (!block) return QueueResult::Full;
  char* at = block.get();
  for (int i = 0; i < n; ++i) {
    if (pieces[i].length > 0) std::memcpy(at, pieces[i].data, static_cast<std::size_t>(pieces[i].length));
    at += pieces[i].length;
  }
  return PushBlock(std::move(block), static_cast<int>(total));
}

QueueResult CPacketQueue::PushBlock(Block block, int length) {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return lock_failure(lock.result());
  if (m_nCount >= IN_QUEUE_SLOTS) return QueueResult::Full;
  Slot& slot = m_Slots[m_nWrite];
  slot.length = length;
  slot.data = std::move(block);
  ++m_nCount;
  m_nWrite = (m_nWrite + 1) % IN_QUEUE_SLOTS;
  return QueueResult::Ok;
}

std::optional<int> CPacketQueue::GetCount() {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return std::nullopt;
  return m_nCount;
}

QueueResult CPacketQueue::PeekFront(int& length) {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return lock_failure(lock.result());
  if (m_nCount == 0) return QueueResult::Empty;
  length = m_Slots[m_nRead].length;
  return QueueResult::Ok;
}

QueueResult CPacketQueue::PopExact(void* buffer, int length) {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return lock_failure(lock.result());
  if (m_nCount == 0) return QueueResult::Empty;
  Slot& slot = m_Slots[m_nRead];
  if (slot.length != length || (buffer == nullptr && length > 0)) return QueueResult::WrongSize;
  if (length > 0) std::memcpy(buffer, slot.data.get(), static_cast<std::size_t>(length));
  slot.data.reset();
  slot.length = 0;
  --m_nCount;
  m_nRead = (m_nRead + 1) % IN_QUEUE_SLOTS;
  return QueueResult::Ok;
}

QueueResult CPacketQueue::CommitPartial() {
  const int length = m_nPartialSize;
  Block block = std::move(m_pPartial);
  DropPartial();
  return PushBlock(std::move(block), length);
}

void CPacketQueue::DropPartial() {
  m_pPartial.reset();
  m_nPartialSize = 0;
  m_nPartialTotal = 0;
  m_nPartialCapacity = 0;
}

bool CPacketQueue::StartPartial(int total) {
  DropPartial();
  if (total <= 0) return false;
  const int first = std::min(total, kFirstPartialStep);
  m_pPartial = AllocateBlock(static_cast<std::size_t>(first));
  if (!m_pPartial) return false;
  m_nPartialTotal = total;
  m_nPartialCapacity = first;
  return true;
}

bool CPacketQueue::GrowPartial() {
  if (!m_pPartial || m_nPartialCapacity >= m_nPartialTotal) return false;
  const int grown = m_nPartialCapacity > m_nPartialTotal / 2 ? m_nPartialTotal : m_nPartialCapacity * 2;
  char* moved = static_cast<char*>(std::realloc(m_pPartial.get(), static_cast<std::size_t>(grown)));
  if (moved == nullptr) return false;  // the old block is still valid and still owned
  (void)m_pPartial.release();          // realloc has taken the old block over
  m_pPartial.reset(moved);
  m_nPartialCapacity = grown;
  return true;
}
