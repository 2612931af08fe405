/*
 * Passes packets from the receiving thread to whoever reads them, moving ownership of the bytes
 * rather than copying until a reader asks for a copy. A packet built piece by piece grows in a
 * private buffer without the lock and enters the ring only when committed; blocks and batches
 * enter through the same locked push. Readers either pop one packet into their own buffer or empty
 * the whole ring in one go. Slots and packets are counted apart, since a batch of 50 packets fills
 * one slot.
 */
#include "upload/engine/packet_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "upload/engine/lock_bounds.h"

namespace {

// The result of a queue operation whose lock was not obtained normally.
QueueResult lock_failure(platform::LockResult r) {
  // Every result other than Abandoned, a failed wait included, comes out as LockTimedOut.
  return r == platform::LockResult::Abandoned ? QueueResult::LockAbandoned : QueueResult::LockTimedOut;
}

}  // namespace

// malloc(0) may return null, which callers would take for a lack of memory, so at least one byte
// is requested.
Block AllocateBlock(std::size_t size) { return Block(static_cast<char*>(std::malloc(size > 0 ? size : 1))); }

// --- shared bytes: the reference count sits in front of the bytes, in one allocation ---

namespace {

constexpr std::size_t kBytesOffset = 64;  // keeps the bytes aligned like any malloc block

}  // namespace

SharedBytes::SharedBytes(std::size_t size) {
  void* raw = std::malloc(kBytesOffset + size);
  if (raw == nullptr) return;
  block_ = new (raw) Header{{1}};
}

SharedBytes::SharedBytes(const SharedBytes& other) : block_(other.block_) {
  // Relaxed order is enough here: the object copied from holds a reference, so the count cannot
  // reach zero meanwhile.
  if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedBytes::~SharedBytes() {
  // The last holder frees the block; acquire-release so that every holder's reads come before.
  if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Header();
    std::free(block_);
  }
}

char* SharedBytes::data() const { return block_ != nullptr ? reinterpret_cast<char*>(block_) + kBytesOffset : nullptr; }

// --- taken packets ---

bool TakenPackets::Next(const char*& data, int& length) {
  // A used-up slot is passed over but not cleared, so pointers handed out earlier stay valid. A
  // single packet followed by a batch of 3 gives true four times, then false.
  while (slot_ < count_) {
    QueueSlot& slot = slots_[slot_];
    if (slot.batch == nullptr) {
      data = slot.data.get();
      length = slot.length;
      ++slot_;
      return true;
    }
    PacketBatch& batch = *slot.batch;
    if (batch.next < batch.packets.size()) {
      const PacketBatch::Run run = batch.packets[batch.next++];
      data = batch.bytes.data() + run.offset;
      length = run.length;
      return true;
    }
    ++slot_;
  }
  return false;
}

CPacketQueue::CPacketQueue() = default;

CPacketQueue::~CPacketQueue() {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  for (QueueSlot& slot : m_Slots) slot = QueueSlot{};
  m_nCount = 0;
  m_nPackets = 0;
  m_pPartial.reset();
}

QueueResult CPacketQueue::PushBlock(Block block, int length) {
  QueueSlot slot;
  slot.length = length;
  slot.data = std::move(block);
  return PushSlot(std::move(slot), 1);
}

QueueResult CPacketQueue::PushBatch(std::unique_ptr<PacketBatch> batch) {
  // A batch with nothing left is refused here because the pop reads packets[next] without checking
  // it.
  if (batch == nullptr || batch->next >= batch->packets.size()) return QueueResult::Full;
  const int packets = static_cast<int>(batch->packets.size() - batch->next);
  QueueSlot slot;
  // The length must be read before the next line moves the batch away.
  slot.length = batch->packets[batch->next].length;
  slot.batch = std::move(batch);
  return PushSlot(std::move(slot), packets);
}

// The slot is taken by value, so a failed push frees its bytes and the caller cannot retry with
// them.
QueueResult CPacketQueue::PushSlot(QueueSlot slot, int packets) {
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return lock_failure(lock.result());
  if (m_nCount >= IN_QUEUE_SLOTS) return QueueResult::Full;
  m_Slots[m_nWrite] = std::move(slot);
  ++m_nCount;
  m_nPackets += packets;
  m_nWrite = (m_nWrite + 1) % IN_QUEUE_SLOTS;
  return QueueResult::Ok;
}

QueueResult CPacketQueue::TakeAll(TakenPackets& taken) {
  // Cleared before the lock is tried, so a failure or Empty leaves nothing to hand out; pointers
  // from an earlier take end here.
  taken = TakenPackets{};
  platform::TimedLockGuard lock(m_hMutex, lock_bound::kQueue);
  if (lock.result() != platform::LockResult::Obtained) return lock_failure(lock.result());
  if (m_nCount == 0) return QueueResult::Empty;
  for (int i = 0; i < m_nCount; ++i) {
    // With m_nRead at 18 and 4 filled slots, ring slots 18, 19, 0 and 1 land in 0 to 3, and
    // m_nRead ends at 2.
    taken.slots_[i] = std::move(m_Slots[m_nRead]);
    m_Slots[m_nRead] = QueueSlot{};
    m_nRead = (m_nRead + 1) % IN_QUEUE_SLOTS;
  }
  taken.count_ = m_nCount;
  m_nCount = 0;
  m_nPackets = 0;
  return QueueResult::Ok;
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
  QueueSlot& slot = m_Slots[m_nRead];
  // The size is checked again under this lock, as another reader may have taken the peeked packet
  // in between.
  if (slot.length != length || (buffer == nullptr && length > 0)) return QueueResult::WrongSize;
  const char* bytes = slot.data.get();
  if (slot.batch != nullptr) bytes = slot.batch->bytes.data() + slot.batch->packets[slot.batch->next].offset;
  if (length > 0) std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
  --m_nPackets;
  // A batch keeps its slot until its last packet is taken; the slot's length is its next packet's.
  if (slot.batch != nullptr && ++slot.batch->next < slot.batch->packets.size()) {
    slot.length = slot.batch->packets[slot.batch->next].length;
    return QueueResult::Ok;
  }
  slot = QueueSlot{};
  --m_nCount;
  m_nRead = (m_nRead + 1) % IN_QUEUE_SLOTS;
  return QueueResult::Ok;
}

QueueResult CPacketQueue::CommitPartial() {
  // Read before DropPartial zeroes it; the packet's length is what has arrived, not the announced
  // total.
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
  // Comparing with half the total keeps the doubling from overflowing. For a total of 300,000 the
  // capacity goes 131,072, 262,144, 300,000.
  const int grown = m_nPartialCapacity > m_nPartialTotal / 2 ? m_nPartialTotal : m_nPartialCapacity * 2;
  char* moved = static_cast<char*>(std::realloc(m_pPartial.get(), static_cast<std::size_t>(grown)));
  if (moved == nullptr) return false;  // the old block is still valid and still owned
  (void)m_pPartial.release();          // realloc has taken the old block over
  m_pPartial.reset(moved);
  m_nPartialCapacity = grown;
  return true;
}
