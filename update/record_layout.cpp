// The records of brevant.h are shared with hosts built by other compilers: their layouts are
// fixed here, for the 32-bit build that ships (every pointer 4 bytes) and for the 64-bit builds.
// A change of a field's type or order fails the build instead of a host.
#include <brevant.h>

#include <cstddef>

namespace {

constexpr std::size_t AlignUp(std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; }

// Where the fields that follow a pointer lie for a pointer size, by the C layout rules.
template <std::size_t kPointer>
struct Layouts {
  // UpdateJob: the texts and 32-bit values up to device_type take 3688 bytes, then the context.
  static constexpr std::size_t kJobContext = AlignUp(3688, kPointer);
  static constexpr std::size_t kJobUserValue1 = kJobContext + kPointer;
  static constexpr std::size_t kJobSize = AlignUp(kJobUserValue1 + 8, kPointer);
  // ErrorTrace: the hook, the level, the codes' pointer, room and count.
  static constexpr std::size_t kTraceLevel = kPointer;
  static constexpr std::size_t kTraceCodes = AlignUp(kTraceLevel + 4, kPointer);
  static constexpr std::size_t kTraceSize = AlignUp(kTraceCodes + kPointer + 8, kPointer);
  // Package: the size, then pointers with the count between them.
  static constexpr std::size_t kPackageData = AlignUp(4, kPointer);
  static constexpr std::size_t kPackageCount = kPackageData + kPointer;
  static constexpr std::size_t kPackageHeader = AlignUp(kPackageCount + 4, kPointer);
  static constexpr std::size_t kPackageFirst = kPackageHeader + kPointer;
  static constexpr std::size_t kPackageSize = kPackageFirst + kPointer;
};
using Layout = Layouts<sizeof(void*)>;

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(sizeof(HMSGWND) == sizeof(void*));

static_assert(offsetof(UpdateJob, url) == 0 && offsetof(UpdateJob, id) == 200 && offsetof(UpdateJob, password) == 300);
static_assert(offsetof(UpdateJob, file_type) == 400 && offsetof(UpdateJob, file) == 404);
static_assert(offsetof(UpdateJob, upgrade_option) == 2452 && offsetof(UpdateJob, mac) == 2456);
static_assert(offsetof(UpdateJob, ip) == 3480 && offsetof(UpdateJob, port) == 3680);
static_assert(offsetof(UpdateJob, device_type) == 3684);
static_assert(offsetof(UpdateJob, context) == Layout::kJobContext);
static_assert(offsetof(UpdateJob, user_value1) == Layout::kJobUserValue1);
static_assert(offsetof(UpdateJob, user_value2) == Layout::kJobUserValue1 + 4);
static_assert(sizeof(UpdateJob) == Layout::kJobSize);

static_assert(offsetof(UpdateNotify, ip) == 0 && offsetof(UpdateNotify, port) == 100);
static_assert(offsetof(UpdateNotify, text) == 104 && offsetof(UpdateNotify, value1) == 2152);
static_assert(offsetof(UpdateNotify, value2) == 2156 && sizeof(UpdateNotify) == 2160);

static_assert(offsetof(ErrorTrace, log_hook) == 0 && offsetof(ErrorTrace, level) == Layout::kTraceLevel);
static_assert(offsetof(ErrorTrace, codes) == Layout::kTraceCodes);
static_assert(offsetof(ErrorTrace, room) == Layout::kTraceCodes + sizeof(void*));
static_assert(offsetof(ErrorTrace, count) == Layout::kTraceCodes + sizeof(void*) + 4);
static_assert(sizeof(ErrorTrace) == Layout::kTraceSize);

static_assert(offsetof(Package, size) == 0 && offsetof(Package, data) == Layout::kPackageData);
static_assert(offsetof(Package, component_count) == Layout::kPackageCount);
static_assert(offsetof(Package, header) == Layout::kPackageHeader);
static_assert(offsetof(Package, first_component) == Layout::kPackageFirst);
static_assert(sizeof(Package) == Layout::kPackageSize);

#if defined(_WIN32) && !defined(_WIN64)
// The shipping 32-bit build, spelled out: 4-byte pointers throughout.
static_assert(offsetof(UpdateJob, context) == 3688 && offsetof(UpdateJob, user_value1) == 3692);
static_assert(offsetof(UpdateJob, user_value2) == 3696 && sizeof(UpdateJob) == 3700);
static_assert(offsetof(ErrorTrace, codes) == 8 && offsetof(ErrorTrace, count) == 16 && sizeof(ErrorTrace) == 20);
static_assert(offsetof(Package, data) == 4 && offsetof(Package, component_count) == 8);
static_assert(offsetof(Package, header) == 12 && offsetof(Package, first_component) == 16 && sizeof(Package) == 20);
#endif

}  // namespace
