// Framing of the TCP stream to a device's update port, shared by the connection object:
// every packet is a 16-byte header ("DOOFTEN", a NUL, the decimal total length, NUL fill)
// and its payload. The send side puts the header in front of the payload pieces and sends
// them as one gather send without copying them; the receive side reads the stream ahead into
// m_pRecvBuf (one system call for many small packets), hands the whole packets of a read to
// m_InQue together where they lie (_ReceivingBatch), and reassembles the others, header or
// payload, across network events (_ReceivingPacket).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/event.h"
#include "platform/net_event_socket.h"
#include "upload/engine/packet_queue.h"

// The outcome of one _ReceivingPacket step.
enum class ReceiveStep {
  Queued,      // a whole packet was queued
  Nothing,     // nothing to queue: nothing had arrived, the stream ended between packets, a
               // packet without payload was skipped, or the pending input was discarded
  Incomplete,  // a packet (or its header) is still incomplete and kept for the next call
  NotQueued,   // the packet was complete but not queued (the queue is full, or its lock failed)
  Truncated,   // the peer closed in mid-packet, or the packet's memory could not be had
  BadHeader,   // the header's magic or length is wrong
  ReadFailed,  // a read of the socket failed
};

// The outcome of taking a packet from the in-queue (ReceivePacket).
enum class TakeResult {
  Ok,
  Empty,       // nothing is queued
  WrongSize,   // the oldest packet is not of the size given (nothing taken)
  LockFailed,  // the queue's lock was not obtained
};

class CSocketCommon {
 public:
  static constexpr int kHeaderSize = 16;
  static constexpr int kMaxTotal = 99999999;  // the most the 8-digit length field can carry
  static constexpr int kMaxPayload = kMaxTotal - kHeaderSize;
  // How long a send may go without the peer taking a byte before it is given up. A device may
  // stop reading for minutes while it erases its flash, so the default is generous.
  static constexpr std::chrono::milliseconds kDefaultSendStallBound{600000};

  CSocketCommon();
  ~CSocketCommon();
  CSocketCommon(const CSocketCommon&) = delete;
  CSocketCommon& operator=(const CSocketCommon&) = delete;

  // The size of the receive buffer: the bytes read ahead in one read, and thrown away per read
  // when pending input is discarded.
  static constexpr int kRecvBufSize = 102400;

  // Whether a payload of `length` bytes fits one packet (the length field carries at most
  // kMaxTotal). The one place that decides what can be framed.
  static bool FitsOnePacket(unsigned long long length) {
    return length <= static_cast<unsigned long long>(kMaxPayload);
  }
  // The payload length of the pieces together, or none when a length is negative or they do not
  // fit one packet.
  static std::optional<int> PayloadLength(const Piece* pieces, int count);
  // The header for a payload of `payloadLength` bytes (0 .. kMaxPayload).
  static void BuildHeader(int payloadLength, unsigned char header[kHeaderSize]);
  // The total length of a received header: the decimal digits at offset 8 up to the first
  // other byte (at most 8; any padding may follow them). −1 when the magic is wrong, the field
  // does not begin with a digit, or the total is below 16.
  static int ParseHeader(const unsigned char header[kHeaderSize]);

  // The stall bound of later sends; none: a send waits until it completes, the connection
  // fails or m_hTxEvent ends it.
  void SetSendStallBound(std::optional<std::chrono::milliseconds> bound);
  std::optional<std::chrono::milliseconds> SendStallBound() const;

  // Reads at most one packet into `queue` (`size` := its payload length once queued, else 0),
  // or with no queue reads and throws away everything pending (Nothing).
  // Bytes read ahead stay in the receive buffer for the next call (see HasBufferedInput).
  ReceiveStep _ReceivingPacket(platform::NetEventSocket& socket, int& size, CPacketQueue* queue);
  // Hands the whole packets at the front of the read-ahead bytes, at most `most` of them, to
  // `queue` as one batch that shares the read buffer (no copy), reading the socket first when
  // nothing is read ahead; `count` := the packets handed over. Works only between packets: none
  // (nothing whole at the front, a header or payload under assembly, a bad header) leaves the
  // rest to _ReceivingPacket. Otherwise Queued, NotQueued (the batch is lost, as a single packet
  // would be), or Nothing when the read found nothing, the end of the stream or an error.
  std::optional<ReceiveStep> _ReceivingBatch(platform::NetEventSocket& socket, int most, int& count,
                                             CPacketQueue& queue);
  // True while bytes read from the socket ahead of the packet just handled wait in the receive
  // buffer: the socket will not report them again, so the reader must come back for them.
  bool HasBufferedInput() const { return m_nReadAheadBegin != m_nReadAheadEnd; }

  // Takes every queued packet under one lock (Empty when none is), without copying.
  TakeResult TakeQueued(TakenPackets& taken);
  // Takes the oldest queued packet. No buffer: `size` := its size (0 when Empty). With a
  // buffer, `size` must equal that size (else WrongSize, nothing taken, size kept); the packet
  // is copied and removed. `size` is 0 after Empty and LockFailed.
  TakeResult ReceivePacket(void* buffer, int& size);

  // The in-queue of received packets.
  CPacketQueue& InQueue() { return m_InQue; }

 protected:
  // Sends the header for `payloadLength` (the pieces' PayloadLength, which the caller has taken)
  // and the pieces as one gather send, without copying them; the caller holds the client's
  // transmit mutex. Returns only once the send has completed or ended: the pieces are borrowed
  // and not used after the return. The result is a Winsock number (platform/winsock_error.h): 0
  // when every byte went out; wsa::kIoIncomplete when m_hTxEvent ended the wait first;
  // wsa::kETIMEDOUT when the peer took nothing for the stall bound (SetSendStallBound);
  // otherwise the socket's error.
  int _SendFramed(platform::NetEventSocket& socket, const Piece* pieces, int count, int payloadLength);
  // The log line of a framed send that failed or was refused, with its Winsock number.
  static void LogSendFailure(int code);
  // Forgets any partial header and packet under assembly (a new socket starts a new stream).
  void ResetReceiveState();

  platform::Event m_hTxEvent{platform::Event::Reset::Auto};  // ends a send's wait

 private:
  void DiscardPending(platform::NetEventSocket& socket);
  // Fills `destination` with up to `wanted` bytes of the stream: first from what was read ahead,
  // else with one read of the socket (into the receive buffer for small requests, straight
  // into `destination` for requests at least as large as the buffer). Same results as
  // NetEventSocket::receive.
  int ReadStream(platform::NetEventSocket& socket, char* destination, std::size_t wanted, std::size_t& got);
  // The receive buffer, ready to be read into: a fresh one while a batch still uses the old one
  // (the bytes read ahead, if any, move along). False without memory.
  bool OwnReadBuffer();

  // The read-ahead bytes not yet handed out: m_pRecvBuf[m_nReadAheadBegin, m_nReadAheadEnd).
  std::size_t m_nReadAheadBegin = 0;
  std::size_t m_nReadAheadEnd = 0;

  CPacketQueue m_InQue;
  SharedBytes m_pRecvBuf;  // kRecvBufSize bytes, shared with the batches handed over from it

  std::atomic<long long> m_nSendStallMs{kDefaultSendStallBound.count()};  // 0: no bound

  unsigned char m_RxHeader[kHeaderSize] = {};
  int m_nRxHeaderLen = 0;
};
