// The upload client's frame receiver with the in-queue behind it. The input is a byte stream
// cut into pieces of arbitrary size; each piece is written into a connected stream socket pair
// (no connect and accept per input, so that inputs run several times faster) and the receiver
// is run as the worker would run it on a read event, with the queue taken from (or left to
// fill up) at arbitrary points. At the end the peer closes in whatever state the stream is in.
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/debug_output.h"
#include "platform/net_event_socket.h"
#include "platform/socket_layer.h"
#include "upload/engine/socket_common.h"

namespace {

bool g_ready = false;

void Setup() {
  platform::set_debug_sink([](std::string_view) {});
  platform::SocketLayer::start(0x0202, nullptr);
  g_ready = true;
}

// Takes every queued packet, as the owner does on code 17.
void Drain(CSocketCommon& common) {
  for (int i = 0; i < CPacketQueue::IN_QUEUE_SLOTS + 1; ++i) {
    int size = 0;
    if (common.ReceivePacket(nullptr, size) != TakeResult::Ok) return;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    if (common.ReceivePacket(buffer.data(), size) != TakeResult::Ok) std::abort();  // the size just read must fit
  }
}

// Runs the receiver as long as it makes progress (a bounded number of times).
bool Receive(CSocketCommon& common, platform::NetEventSocket& socket) {
  for (int i = 0; i < 64; ++i) {
    int size = 0;
    const ReceiveStep step = common._ReceivingPacket(socket, size, &common.InQueue());
    if (step == ReceiveStep::Queued) continue;
    return step == ReceiveStep::Nothing || step == ReceiveStep::Incomplete;  // anything else ends the connection
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_ready) Setup();
  FuzzedDataProvider in(data, size);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  platform::NetEventSocket socket;
  if (socket.adopt_connected(pair[0]) != 0) std::abort();
  const int peer = pair[1];

  CSocketCommon common;
  bool open = true;
  while (open && in.remaining_bytes() > 0) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 300);
    const std::vector<std::uint8_t> piece = in.ConsumeBytes<std::uint8_t>(n);
    if (piece.empty()) break;
    if (::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    open = Receive(common, socket);
    if (in.ConsumeBool()) Drain(common);
  }
  ::close(peer);
  if (open) Receive(common, socket);
  Drain(common);
  socket.close();
  return 0;
}
