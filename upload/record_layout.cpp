// The records of tarnis.h are shared with hosts built by other compilers: their layouts are
// fixed here, for the 32-bit build that ships (every pointer and handle 4 bytes) and for the
// 64-bit builds. A change of a field's type or order fails the build instead of a host.
#include <tarnis.h>

#include <cstddef>

namespace {

constexpr std::size_t AlignUp(std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; }

// Where each field of _tagTarnisContext lies for a pointer size, by the C layout rules.
template <std::size_t kPointer>
struct ContextLayout {
  static constexpr std::size_t kAddress = 3 * kPointer;  // after pClient, hConnectEvent, hRequestMutex
  static constexpr std::size_t kPort = kAddress + 100;
  static constexpr std::size_t kClientNotify = AlignUp(kPort + 4, kPointer);
  static constexpr std::size_t kNotify = kClientNotify + AlignUp(kPointer + 4, kPointer);
  static constexpr std::size_t kRecvBufSize = kNotify + 2056;
  static constexpr std::size_t kRecvBuf = AlignUp(kRecvBufSize + 4, kPointer);
  static constexpr std::size_t kUserData = kRecvBuf + kPointer;
  static constexpr std::size_t kSize = kUserData + kPointer;
};
using Layout = ContextLayout<sizeof(void*)>;

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(sizeof(TARNIS_HANDLE) == sizeof(void*) && sizeof(HMSGWND) == sizeof(void*));

static_assert(sizeof(_tagTTARNISNOTIFY) == 2056);
static_assert(offsetof(_tagTTARNISNOTIFY, nValue1) == 2048);
static_assert(offsetof(_tagTTARNISNOTIFY, nValue2) == 2052);

static_assert(sizeof(CLIENTNOTIFY) == 2 * sizeof(void*));
static_assert(offsetof(_tagTarnisContext, szAddress) == Layout::kAddress);
static_assert(offsetof(_tagTarnisContext, nPort) == Layout::kPort);
static_assert(offsetof(_tagTarnisContext, ClientNotify) == Layout::kClientNotify);
static_assert(offsetof(_tagTarnisContext, Notify) == Layout::kNotify);
static_assert(offsetof(_tagTarnisContext, nRecvBufSize) == Layout::kRecvBufSize);
static_assert(offsetof(_tagTarnisContext, pRecvBuf) == Layout::kRecvBuf);
static_assert(offsetof(_tagTarnisContext, pUserData) == Layout::kUserData);
static_assert(sizeof(_tagTarnisContext) == Layout::kSize);

static_assert(sizeof(_tagTIPADAPTERINFO) == 164);
static_assert(offsetof(_tagTIPADAPTERINFO, nCount) == 160);

#if defined(_WIN32) && !defined(_WIN64)
// The shipping 32-bit build, spelled out: 4-byte pointers and handles throughout.
static_assert(offsetof(_tagTarnisContext, szAddress) == 12 && offsetof(_tagTarnisContext, nPort) == 112);
static_assert(offsetof(_tagTarnisContext, ClientNotify) == 116 && offsetof(_tagTarnisContext, Notify) == 124);
static_assert(offsetof(_tagTarnisContext, nRecvBufSize) == 2180 && offsetof(_tagTarnisContext, pRecvBuf) == 2184);
static_assert(offsetof(_tagTarnisContext, pUserData) == 2188 && sizeof(_tagTarnisContext) == 2192);
#endif

}  // namespace
