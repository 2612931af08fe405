/*
 * Maps anonymous memory for a large block, aligned for huge pages from 2 MiB upwards. allocate()
 * first releases the block held before, so a failure leaves the buffer empty.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// round_up(5000, 4096) is 9095 / 4096 * 4096 = 8192.
std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

LargeBuffer::~LargeBuffer() { release(); }

bool LargeBuffer::allocate(std::size_t size) {
  release();
  // mmap refuses a length of zero.
  if (size == 0) size = 1;
  // Leaves room for the rounding and the extra huge page, so neither sum below can wrap around.
  if (size > SIZE_MAX - 2 * kHugePage) return false;
  const bool huge = size >= kHugePage;
  const std::size_t length = round_up(size, huge ? kHugePage : kPage);
  // Huge pages need a 2 MiB-aligned start: map one huge page more and trim both ends.
  const std::size_t reserve = huge ? length + kHugePage : length;
  void* base = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  auto* start = static_cast<unsigned char*>(base);
  if (huge) {
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* aligned = reinterpret_cast<unsigned char*>(round_up(address, kHugePage));
    const std::size_t head = static_cast<std::size_t>(aligned - start);
    // For 3 MiB, length is 4 MiB and reserve 6 MiB; a base 1 MiB past a boundary gives a head and
    // a tail of 1 MiB each.
    const std::size_t tail = reserve - head - length;
    if (head > 0) ::munmap(start, head);
    if (tail > 0) ::munmap(aligned + length, tail);
    start = aligned;
    // Advice only: without huge pages the block still works, with small pages.
    (void)::madvise(start, length, MADV_HUGEPAGE);
  }
  data_ = start;
  size_ = size;
  mapped_ = length;
  return true;
}

void LargeBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace platform
