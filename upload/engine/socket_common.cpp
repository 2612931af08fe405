/*
 * Turns the TCP stream into queued packets and wraps outgoing payloads in the 16-byte header.
 * Incoming bytes land in m_pRecvBuf, and the window between m_nReadAheadBegin and m_nReadAheadEnd
 * marks what is still unread there. _ReceivingBatch hands whole packets from that window to a
 * queue without copying; when it returns no result, _ReceivingPacket has to carry on, pulling
 * bytes through ReadStream and assembling one packet inside the queue. A header or payload cut off
 * by an empty socket stays in m_RxHeader or in the queue's partial packet until the next call.
 * ReceivePacket and TakeQueued empty m_InQue on the consumer's side.
 */
#include "upload/engine/socket_common.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/winsock_error.h"
#include "upload/dbg_log.h"
#include "upload/engine/socket_error.h"

namespace {

// The closing NUL is part of the magic: all eight bytes are compared, and the length digits start
// right behind them at offset 8.
constexpr unsigned char kMagic[8] = {'D', 'O', 'O', 'F', 'T', 'E', 'N', '\0'};

}  // namespace

CSocketCommon::CSocketCommon() : m_pRecvBuf(kRecvBufSize) {
  // A failed allocation shows only as an empty buffer, so it is turned into an exception here; no
  // object exists that lacks its read buffer.
  if (!m_pRecvBuf) throw std::bad_alloc();
  DbgMessage(1, "CSocketCommon %Xh \r\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
}

CSocketCommon::~CSocketCommon() = default;

void CSocketCommon::SetSendStallBound(std::optional<std::chrono::milliseconds> bound) {
  // Zero is reserved for "no bound", so a bound of 0 ms or less is raised to 1 ms instead of
  // turning the limit off.
  m_nSendStallMs.store(bound ? std::max<long long>(bound->count(), 1) : 0);
}

std::optional<std::chrono::milliseconds> CSocketCommon::SendStallBound() const {
  const long long ms = m_nSendStallMs.load();
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// The length written counts the header too: a payload of 100 bytes gives the digits "116" at
// offset 8, and the bytes after them stay NUL from the memset.
void CSocketCommon::BuildHeader(int payloadLength, unsigned char header[kHeaderSize]) {
  std::memset(header, 0, kHeaderSize);
  std::memcpy(header, kMagic, sizeof kMagic);
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", payloadLength + kHeaderSize);
  // Copies the digits without their terminator; a total of eight digits fills the field to its
  // last byte.
  std::memcpy(header + 8, digits, static_cast<std::size_t>(n > 8 ? 8 : n));
}

int CSocketCommon::ParseHeader(const unsigned char header[kHeaderSize]) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return -1;
  int total = 0;
  int i = 8;
  // At most eight digits are read, so total cannot pass 99999999 and the int cannot overflow.
  for (; i < kHeaderSize && header[i] >= '0' && header[i] <= '9'; ++i) total = total * 10 + (header[i] - '0');
  // Whatever follows the digits is padding (NUL from this library, blanks from some devices).
  if (i == 8) return -1;
  // A total of 16 is valid and means an empty payload; "15" would give a negative payload length
  // and is rejected.
  return total >= kHeaderSize ? total : -1;
}

// A count of 0 is accepted even with null pieces and gives length 0, which frames as a bare
// header.
std::optional<int> CSocketCommon::PayloadLength(const Piece* pieces, int count) {
  if (count < 0 || (count > 0 && pieces == nullptr)) return std::nullopt;
  unsigned long long length = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].length < 0) return std::nullopt;
    length += static_cast<unsigned long long>(pieces[i].length);
    if (!FitsOnePacket(length)) return std::nullopt;  // before the sum could run past any bound
  }
  return static_cast<int>(length);
}

int CSocketCommon::_SendFramed(platform::NetEventSocket& socket, const Piece* pieces, int count, int payloadLength) {
  unsigned char header[kHeaderSize];
  BuildHeader(payloadLength, header);
  std::vector<platform::ConstBuffer> buffers;
  // One entry more than the pieces, for the header that must go out first.
  buffers.reserve(static_cast<std::size_t>(count) + 1);
  buffers.push_back({header, kHeaderSize});
  for (int i = 0; i < count; ++i) buffers.push_back({pieces[i].data, static_cast<std::size_t>(pieces[i].length)});
  // The stall bound is read once here, so a change made while this send runs applies only to later
  // sends.
  const int code = socket.send_gather(buffers, m_hTxEvent, SendStallBound());
  if (code != 0) LogSendFailure(code);
  return code;
}

void CSocketCommon::LogSendFailure(int code) { DbgMessage(1, "_TransmittingPacket Overlapped FAIL!(%d) \r\n", code); }

ReceiveStep CSocketCommon::_ReceivingPacket(platform::NetEventSocket& socket, int& size, CPacketQueue* queue) {
  namespace wsa = platform::wsa;
  size = 0;
  if (queue == nullptr) {
    DiscardPending(socket);
    return ReceiveStep::Nothing;
  }

  // A partial total of 0 means no packet is under assembly, so a header comes next; otherwise the
  // header was handled in an earlier call and reading resumes in the payload.
  if (queue->GetPartialTotal() == 0) {
    // The header, kept across calls when it arrives in pieces.
    while (m_nRxHeaderLen < kHeaderSize) {
      std::size_t got = 0;
      // Asks only for the bytes still lacking: if 10 header bytes came last time, this reads up to
      // 6 and puts them behind those.
      const int error = ReadStream(socket, reinterpret_cast<char*>(m_RxHeader) + m_nRxHeaderLen,
                                   static_cast<std::size_t>(kHeaderSize - m_nRxHeaderLen), got);
      if (error == wsa::kEWOULDBLOCK && m_nRxHeaderLen > 0) return ReceiveStep::Incomplete;
      // An empty socket before the first header byte also ends here, as do the end of the stream
      // and errors; header bytes collected so far are dropped.
      if (error != 0 || got == 0) {
        m_nRxHeaderLen = 0;
        return ReceiveStep::Nothing;
      }
      m_nRxHeaderLen += static_cast<int>(got);
    }
    // Cleared before parsing so that each exit below leaves the next call to start a new header;
    // m_RxHeader itself still holds the bytes.
    m_nRxHeaderLen = 0;
    const int total = ParseHeader(m_RxHeader);
    if (total < 0) {
      // One byte more than the eight copied, so that both texts end in a NUL for %s.
      char magic[9] = {}, length[9] = {};
      std::memcpy(magic, m_RxHeader, 8);
      std::memcpy(length, m_RxHeader + 8, 8);
      DbgMessage(1, "받기 Header에 사인이 안맞아??? (%s,%s) \r\n", magic, length);
      return ReceiveStep::BadHeader;
    }
    const int wanted = total - kHeaderSize;
    if (wanted == 0) return ReceiveStep::Nothing;  // a packet without payload: nothing to queue
    // The announced length is only a promise: the assembly's buffer grows as the bytes come.
    if (!queue->StartPartial(wanted)) {
      DbgMessage(1, "-P- 헤더에 있는 데이터 크기가 잘못된거 아냐?(%d) \r\n", wanted);
      return ReceiveStep::Truncated;
    }
  }

  // The payload, read straight into the packet under assembly; the first read is the P path,
  // every further one the G path.
  bool first = true;
  for (;;) {
    if (queue->PartialRoom() == 0 && !queue->GrowPartial()) {
      DbgMessage(1, "-PG- 헤더에 있는 데이터 크기가 잘못된거 아냐?(%d) \r\n", queue->GetPartialTotal());
      queue->DropPartial();
      return ReceiveStep::Truncated;
    }
    const int missing = queue->GetPartialTotal() - queue->GetPartialSize();
    std::size_t got = 0;
    // Capped by the bytes missing as well as by the room, so the read never takes bytes of the
    // following packet: with 300 missing and room for 4096, it asks for 300.
    const int error =
        ReadStream(socket, queue->PartialEnd(), static_cast<std::size_t>(std::min(missing, queue->PartialRoom())), got);
    if (error == wsa::kEWOULDBLOCK) return ReceiveStep::Incomplete;  // what has arrived waits for the next event
    if (error != 0) {
      ReportSocketError(error, "CSocketCommon::_ReceivingPacket - WSARecv() Fail ");
      queue->DropPartial();
      return ReceiveStep::ReadFailed;
    }
    if (got == 0) {
      if (first) DbgMessage(1, "-P- 헤더에 있는 데이터 크기가 잘못된거 아냐?(%d) \r\n", 0);
      else DbgMessage(1, "-PG- 헤더에 있는 데이터 크기가 잘못된거 아냐?(%d) \r\n", 0);
      queue->DropPartial();
      return ReceiveStep::Truncated;
    }
    queue->AdvancePartial(static_cast<int>(got));
    if (queue->GetPartialSize() == queue->GetPartialTotal()) break;
    // Selects only the wording of the log lines; it starts as true again when a later call resumes
    // the same packet.
    first = false;
  }

  // Read before the commit, which gives the assembled block away.
  const int total = queue->GetPartialTotal();
  switch (queue->CommitPartial()) {  // hands the block over whole: no copy
    case QueueResult::Ok: size = total; return ReceiveStep::Queued;
    case QueueResult::LockAbandoned:
      DbgMessage(1, first ? "m_ReceivingPacket - m_InQue Mutex WAIT_ABANDONED. \r\n"
                          : "m_ReceivingPacket - G m_InQue Mutex WAIT_ABANDONED. \r\n");
      break;
    case QueueResult::LockTimedOut:
      DbgMessage(1, first ? "m_ReceivingPacket - m_InQue Mutex WAIT_TIMEOUT. \r\n"
                          : "m_ReceivingPacket - G m_InQue Mutex WAIT_TIMEOUT. \r\n");
      break;
    default:  // Full
      DbgMessage(
          1, first ? "m_ReceivingPacket - m_InQue 큐 풀이다. \r\n" : "m_ReceivingPacket - G m_InQue 큐 풀이다. \r\n");
      break;
  }
  return ReceiveStep::NotQueued;
}

std::optional<ReceiveStep> CSocketCommon::_ReceivingBatch(platform::NetEventSocket& socket, int most, int& count,
                                                          CPacketQueue& queue) {
  count = 0;
  // With a header or payload under assembly, the window starts in the middle of a packet, and its
  // bytes must not be parsed as a header.
  if (most <= 0 || queue.GetPartialTotal() != 0 || m_nRxHeaderLen != 0) return std::nullopt;
  if (!HasBufferedInput()) {
    // Between packets with nothing read ahead: the read that _ReceivingPacket's header read would
    // make, with its outcome (nothing, the end of the stream, an error: Nothing).
    m_nReadAheadBegin = m_nReadAheadEnd = 0;
    if (!OwnReadBuffer()) return std::nullopt;
    std::size_t n = 0;
    const int error = socket.receive(m_pRecvBuf.data(), static_cast<std::size_t>(kRecvBufSize), n);
    if (error != 0 || n == 0) return ReceiveStep::Nothing;
    m_nReadAheadEnd = n;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(m_pRecvBuf.data());
  std::size_t at = m_nReadAheadBegin;
  auto batch = std::make_unique<PacketBatch>();
  // Walks the window packet by packet. With 500 bytes holding totals of 116, 216 and 300, it
  // records offset 16 with length 100 and offset 132 with length 200, then stops at 332, leaving
  // 168 bytes for _ReceivingPacket.
  while (count < most && m_nReadAheadEnd - at >= static_cast<std::size_t>(kHeaderSize)) {
    const int total = ParseHeader(bytes + at);
    if (total < 0 || m_nReadAheadEnd - at < static_cast<std::size_t>(total)) break;  // bad, or not whole yet
    // A packet without payload is skipped, as _ReceivingPacket does.
    if (total > kHeaderSize) {
      // Capped at 256 entries so that a very large limit does not reserve memory for packets that
      // may not be there.
      if (batch->packets.empty()) batch->packets.reserve(static_cast<std::size_t>(std::min(most, 256)));
      batch->packets.push_back({static_cast<int>(at) + kHeaderSize, total - kHeaderSize});
      ++count;
    }
    at += static_cast<std::size_t>(total);
  }
  // Moved before the push, so the packets count as consumed even if the queue refuses them;
  // skipped empty packets are passed too, even when count is 0.
  m_nReadAheadBegin = at;
  if (count == 0) return std::nullopt;
  // The recorded offsets refer to this block, so the batch must share it; OwnReadBuffer then keeps
  // later reads from overwriting it.
  batch->bytes = m_pRecvBuf;
  switch (queue.PushBatch(std::move(batch))) {
    case QueueResult::Ok: return ReceiveStep::Queued;
    case QueueResult::LockAbandoned: DbgMessage(1, "m_ReceivingPacket - m_InQue Mutex WAIT_ABANDONED. \r\n"); break;
    case QueueResult::LockTimedOut: DbgMessage(1, "m_ReceivingPacket - m_InQue Mutex WAIT_TIMEOUT. \r\n"); break;
    default: DbgMessage(1, "m_ReceivingPacket - m_InQue 큐 풀이다. \r\n"); break;
  }
  count = 0;
  return ReceiveStep::NotQueued;
}

bool CSocketCommon::OwnReadBuffer() {
  if (m_pRecvBuf.Exclusive()) return true;
  SharedBytes fresh(static_cast<std::size_t>(kRecvBufSize));
  if (!fresh) return false;
  // Unread bytes keep their offsets in the new block, so the window indexes stay valid unchanged.
  if (HasBufferedInput())
    std::memcpy(fresh.data() + m_nReadAheadBegin, m_pRecvBuf.data() + m_nReadAheadBegin,
                m_nReadAheadEnd - m_nReadAheadBegin);
  m_pRecvBuf = std::move(fresh);
  return true;
}

int CSocketCommon::ReadStream(platform::NetEventSocket& socket, char* destination, std::size_t wanted,
                              std::size_t& got) {
  got = 0;
  if (!HasBufferedInput()) {
    m_nReadAheadBegin = m_nReadAheadEnd = 0;
    const auto capacity = static_cast<std::size_t>(kRecvBufSize);
    // A request at least as large as the buffer goes straight to its destination, which saves a
    // copy; the window is empty at this point, so no earlier bytes are overtaken.
    if (wanted >= capacity) return socket.receive(destination, wanted, got);
    // Without memory for a fresh buffer, reading goes on unbuffered rather than failing.
    if (!OwnReadBuffer()) return socket.receive(destination, wanted, got);
    std::size_t n = 0;
    const int error = socket.receive(m_pRecvBuf.data(), capacity, n);
    if (error != 0 || n == 0) return error;
    m_nReadAheadEnd = n;
  }
  // May deliver less than wanted, so callers loop. If 16 bytes are wanted and 500 were read, 16
  // are copied and the next calls are served from the other 484 without touching the socket.
  got = std::min(wanted, m_nReadAheadEnd - m_nReadAheadBegin);
  std::memcpy(destination, m_pRecvBuf.data() + m_nReadAheadBegin, got);
  m_nReadAheadBegin += got;
  return 0;
}

void CSocketCommon::DiscardPending(platform::NetEventSocket& socket) {
  // Emptied first, so that OwnReadBuffer has nothing to carry over into a fresh block.
  m_nReadAheadBegin = m_nReadAheadEnd = 0;
  // Thrown-away bytes never go where a batch still reads (a small block of its own without memory).
  char spare[4096];
  const bool own = OwnReadBuffer();
  char* into = own ? m_pRecvBuf.data() : spare;
  const std::size_t room = own ? static_cast<std::size_t>(kRecvBufSize) : sizeof spare;
  for (;;) {
    std::size_t got = 0;
    const int error = socket.receive(into, room, got);
    if (error != 0) {
      // Would-block is the normal end of the drain and is not logged.
      if (error != platform::wsa::kEWOULDBLOCK) ReportSocketError(error, "더미 읽기_ReceivingPacket - WSARecv() Fail ");
      break;
    }
    if (got == 0) break;
  }
  m_nRxHeaderLen = 0;
}

void CSocketCommon::ResetReceiveState() {
  // Bytes read ahead belong to the old stream; if kept, they would be parsed as the new
  // connection's first header.
  m_nReadAheadBegin = m_nReadAheadEnd = 0;
  m_nRxHeaderLen = 0;
  m_InQue.DropPartial();
}

TakeResult CSocketCommon::TakeQueued(TakenPackets& taken) {
  switch (m_InQue.TakeAll(taken)) {
    case QueueResult::Ok: return TakeResult::Ok;
    case QueueResult::Empty: return TakeResult::Empty;
    // Abandoned and timed-out locks both end up here; callers see a single lock failure.
    default: return TakeResult::LockFailed;
  }
}

// Meant for two steps: a call with a null buffer learns the size of the oldest packet, and a
// second call passes a buffer with exactly that size.
TakeResult CSocketCommon::ReceivePacket(void* buffer, int& size) {
  if (buffer == nullptr) {
    int front = 0;
    const QueueResult r = m_InQue.PeekFront(front);
    size = r == QueueResult::Ok ? front : 0;
    switch (r) {
      case QueueResult::Ok: return TakeResult::Ok;
      case QueueResult::Empty: return TakeResult::Empty;
      default: return TakeResult::LockFailed;
    }
  }
  switch (m_InQue.PopExact(buffer, size)) {
    case QueueResult::Ok: return TakeResult::Ok;
    case QueueResult::WrongSize: return TakeResult::WrongSize;  // size kept
    case QueueResult::Empty: size = 0; return TakeResult::Empty;
    default: size = 0; return TakeResult::LockFailed;
  }
}
