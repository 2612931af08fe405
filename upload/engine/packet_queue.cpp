#include "upload/engine/packet_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds kQueueLockBound{5000};

// The result of a queue operation whose lock was not obtained normally.
int lock_code(platform::LockResult r) {
  switch (r) {
    case platform::LockResult::Obtained: return 0;
    case platform::LockResult::Abandoned: return -2;
    case platform::LockResult::TimedOut:
    case platform::LockResult::Failed: return -1;
  }
  return -1;
}

}  // namespace

Block AllocateBlock(std::size_t size) { return Block(static_cast<char*>(std::malloc(size > 0 ? size : 1))); }

CPacketQueue::CPacketQueue() = default;

CPacketQueue::~CPacketQueue() {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  for (Slot& slot : m_Slots) {
    slot.data.reset();
    slot.length = 0;
  }
  m_nCount = 0;
  m_pPartial.reset();
}

int CPacketQueue::Push(const Piece* pieces, int n) {
  long long total = 0;
  for (int i = 0; i < n; ++i) {
    if (pieces[i].length < 0) return -3;
    total += pieces[i].length;
  }
  if (total > 0x7FFFFFFF) return -3;
  Block block = AllocateBlock(static_cast<std::size_t>(total));
  if (!block) return -3;
  char* at = block.get();
  for (int i = 0; i < n; ++i) {
    if (pieces[i].length > 0) std::memcpy(at, pieces[i].data, static_cast<std::size_t>(pieces[i].length));
    at += pieces[i].length;
  }
  return PushBlock(std::move(block), static_cast<int>(total));
}

int CPacketQueue::PushBlock(Block block, int length) {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  if (m_nCount >= IN_QUEUE_SLOTS) return -3;
  Slot& slot = m_Slots[m_nWrite];
  slot.length = length;
  slot.data = std::move(block);
  ++m_nCount;
  m_nWrite = (m_nWrite + 1) % IN_QUEUE_SLOTS;
  return 0;
}

int CPacketQueue::Pop(void* buffer, int capacity, int& length) {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  return PopLocked(buffer, capacity, length);
}

int CPacketQueue::PopLocked(void* buffer, int capacity, int& length) {
  if (m_nCount == 0) return -3;
  Slot& slot = m_Slots[m_nRead];
  if (capacity < slot.length || (buffer == nullptr && slot.length > 0)) return -4;
  length = slot.length;
  if (slot.length > 0) std::memcpy(buffer, slot.data.get(), static_cast<std::size_t>(slot.length));
  slot.data.reset();
  slot.length = 0;
  --m_nCount;
  m_nRead = (m_nRead + 1) % IN_QUEUE_SLOTS;
  return 0;
}

int CPacketQueue::GetCount() {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  return m_nCount;
}

int CPacketQueue::GetFrontSize() {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  return m_nCount > 0 ? m_Slots[m_nRead].length : 0;
}

int CPacketQueue::PeekFront(int& length) {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  if (m_nCount == 0) return -3;
  length = m_Slots[m_nRead].length;
  return 0;
}

int CPacketQueue::PopExact(void* buffer, int length) {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  if (m_nCount == 0) return -3;
  if (m_Slots[m_nRead].length != length) return -5;
  int taken = 0;
  return PopLocked(buffer, length, taken);
}

int CPacketQueue::Clear() {
  platform::TimedLockGuard lock(m_hMutex, kQueueLockBound);
  if (lock.result() != platform::LockResult::Obtained) return lock_code(lock.result());
  while (m_nCount > 0) {
    m_Slots[m_nRead].data.reset();
    m_Slots[m_nRead].length = 0;
    m_nRead = (m_nRead + 1) % IN_QUEUE_SLOTS;
    --m_nCount;
  }
  return 0;
}

int CPacketQueue::BeginPartial(int total, Piece piece) {
  DropPartial();
  if (total <= 0 || piece.length < 0 || piece.length > total) return -6;
  const int r = StartPartial(total);
  return r != 0 ? r : AppendPartial(piece);
}

int CPacketQueue::AppendPartial(Piece piece) {
  if (!m_pPartial || piece.length < 0 || piece.length > m_nPartialTotal - m_nPartialSize) return -6;
  while (PartialRoom() < piece.length)
    if (GrowPartial() != 0) return -3;
  if (piece.length > 0) std::memcpy(PartialEnd(), piece.data, static_cast<std::size_t>(piece.length));
  m_nPartialSize += piece.length;
  return 0;
}

int CPacketQueue::CommitPartial() {
  const int length = m_nPartialSize;
  Block block = std::move(m_pPartial);
  DropPartial();
  return PushBlock(std::move(block), length);
}

int CPacketQueue::DropPartial() {
  m_pPartial.reset();
  m_nPartialSize = 0;
  m_nPartialTotal = 0;
  m_nPartialCapacity = 0;
  return 0;
}

int CPacketQueue::StartPartial(int total) {
  DropPartial();
  if (total <= 0) return -6;
  const int first = std::min(total, kFirstPartialStep);
  m_pPartial = AllocateBlock(static_cast<std::size_t>(first));
  if (!m_pPartial) return -3;
  m_nPartialTotal = total;
  m_nPartialCapacity = first;
  return 0;
}

int CPacketQueue::GrowPartial() {
  if (!m_pPartial || m_nPartialCapacity >= m_nPartialTotal) return -3;
  const int grown = m_nPartialCapacity > m_nPartialTotal / 2 ? m_nPartialTotal : m_nPartialCapacity * 2;
  char* moved = static_cast<char*>(std::realloc(m_pPartial.get(), static_cast<std::size_t>(grown)));
  if (moved == nullptr) return -3;  // the old block is still valid and still owned
  (void)m_pPartial.release();  // realloc has taken the old block over
  m_pPartial.reset(moved);
  m_nPartialCapacity = grown;
  return 0;
}
