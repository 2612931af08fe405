// The connection object and its worker against loopback peers written here.
#include "upload/engine/client.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#  include <sched.h>
#endif

#include <algorithm>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/message_window.h"
#include "tests/upload/engine/engine_test_support.h"
#include "upload/dbg_log.h"

namespace {

using namespace std::chrono_literals;
using enginetest::packet;
using enginetest::pattern;

// The owner: records every code with the state seen at its delivery and takes replies on 17.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  std::vector<std::uint32_t> states;
  std::vector<std::string> replies;
  std::map<int, int> results;  // what the callback returns for a code
  CLIENTNOTIFY record{};

  static int Callback(CLIENTNOTIFY* r) {
    auto* self = static_cast<Recorder*>(r->pClient->Owner());
    const std::uint32_t state = r->pClient->GetState();
    std::vector<std::string> got;
    if (r->nCode == _FD_READ) {
      for (;;) {
        int size = 0;
        if (r->pClient->ReceivePacket(nullptr, size) != TakeResult::Ok || size == 0) break;
        std::string reply(static_cast<std::size_t>(size), '\0');
        if (r->pClient->ReceivePacket(reply.data(), size) != TakeResult::Ok) break;
        got.push_back(reply);
      }
    }
    int result;
    {
      std::lock_guard lock(self->mutex);
      self->codes.push_back(r->nCode);
      self->states.push_back(state);
      self->replies.insert(self->replies.end(), got.begin(), got.end());
      result = self->results.count(r->nCode) ? self->results[r->nCode] : 0;
    }
    self->changed.notify_all();
    return result;
  }
  bool wait_code(int code, std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
  }
  bool wait_replies(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return replies.size() >= n; });
  }
  std::vector<int> code_list() {
    std::lock_guard lock(mutex);
    return codes;
  }
  std::uint32_t state_at(int code) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) return states[i];
    return 0xFFFFFFFF;
  }
};

platform::Event& freed_event() {
  static platform::Event e(platform::Event::Reset::Auto);
  return e;
}
void on_freed(CClient*) { freed_event().set(); }

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    DbgSetup(1, "tarnis:", nullptr);  // the log's messages, without a file
    freed_event().reset();
    CClient::SetFreedObserver(&on_freed);
    client = CClient::Create();
    ASSERT_NE(client, nullptr);
    client->SetOwner(&owner);
    ASSERT_TRUE(client->SetNotifyTargets(nullptr, 0, nullptr, nullptr, &Recorder::Callback, &owner.record));
  }
  void TearDown() override {
    if (client != nullptr) release();
    EXPECT_EQ(CClient::LiveCount(), 0);
    CClient::SetFreedObserver(nullptr);
  }
  void release() {
    client->Release();
    client = nullptr;
    EXPECT_TRUE(freed_event().wait(5s)) << "the released client is freed";
  }
  // Opens, connects to the listener and waits for codes 4 and 15.
  void connect(enginetest::Listener& listener, enginetest::PeerConnection& peer) {
    ASSERT_EQ(client->_TCPOpen(nullptr, 0), OpenResult::Ok);
    ASSERT_EQ(client->m_Connect("127.0.0.1", listener.port()), ConnectResult::Started);
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(owner.wait_code(_FD_WRITE_WRITABLE));
  }
  std::uint32_t state() { return client->GetState(); }

  enginetest::SocketLayerScope layer;
  enginetest::DebugCapture capture;
  Recorder owner;
  CClient* client = nullptr;
};

TEST_F(Client, AcceptGivesConnectThenWritable) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  ASSERT_EQ(client->_TCPOpen(nullptr, 0), OpenResult::Ok);
  EXPECT_EQ(client->_TCPOpen(nullptr, 0), OpenResult::SocketExists);
  EXPECT_EQ(state(), STATE_OPEN);
  EXPECT_EQ(client->m_TCPTransmitPacket("x", 1), SendResult::NotConnected) << "not connected: nothing is sent";
  ASSERT_EQ(client->m_Connect("127.0.0.1", listener.port()), ConnectResult::Started);
  EXPECT_EQ(client->m_Connect("127.0.0.1", listener.port()), ConnectResult::Busy);
  peer = listener.accept();
  ASSERT_TRUE(owner.wait_code(_FD_WRITE_WRITABLE));
  const std::vector<int> codes = owner.code_list();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], _FD_CONNECT);
  EXPECT_EQ(codes[1], _FD_WRITE_WRITABLE);
  EXPECT_EQ(owner.state_at(_FD_CONNECT), STATE_OPEN | STATE_CONNECTED) << "not yet writable at code 4";
  EXPECT_EQ(owner.state_at(_FD_WRITE_WRITABLE), STATE_OPEN | STATE_CONNECTED | STATE_WRITABLE);
  EXPECT_EQ(state(), STATE_OPEN | STATE_CONNECTED | STATE_WRITABLE);
  EXPECT_STREQ(client->Address(), "127.0.0.1");
  EXPECT_EQ(client->Port(), listener.port());
  EXPECT_TRUE(capture.contains("tarnis:CClient::m_Connect Begin \r\n"));
  EXPECT_TRUE(capture.contains("tarnis:CClient::m_Connect End(0) \r\n"));
  EXPECT_TRUE(capture.contains("tarnis:CClient::FD_CONNECT - Success!\r\n"));
}

TEST_F(Client, ClosedPortGivesRefused) {
  enginetest::Listener bound_only(false);  // holds the port without listening
  ASSERT_EQ(client->_TCPOpen("127.0.0.1", 0), OpenResult::Ok);
  ASSERT_EQ(client->m_Connect("127.0.0.1", bound_only.port()), ConnectResult::Started);
  ASSERT_TRUE(owner.wait_code(_FD_CONNECT_WSAECONNREFUSED));
  EXPECT_EQ(owner.code_list(), std::vector<int>{_FD_CONNECT_WSAECONNREFUSED});
  EXPECT_EQ(state(), STATE_OPEN);
  EXPECT_TRUE(capture.contains("tarnis:CClient::FD_CONNECT - WSAECONNREFUSED\r\n"));
}

TEST_F(Client, UnreachableNetworkGivesTimedOutCode) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a socket in a network namespace of its own (no network at all, not even loopback); "
                  "Windows has no such thing";
#else
  // A network namespace of its own has no network at all, not even a working loopback.
  OpenResult open_result = OpenResult::NoSocket;
  bool isolated = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    isolated = true;
    open_result = client->_TCPOpen(nullptr, 0);  // the socket belongs to the new namespace
  }).join();
  if (!isolated) GTEST_SKIP() << "no permission for a network namespace";
  ASSERT_EQ(open_result, OpenResult::Ok);
  EXPECT_EQ(client->m_Connect("127.0.0.1", 9), ConnectResult::Started);
  ASSERT_TRUE(owner.wait_code(_FD_CONNECT_WSAETIMEDOUT));
  EXPECT_EQ(owner.code_list(), std::vector<int>{_FD_CONNECT_WSAETIMEDOUT});
  EXPECT_EQ(state(), STATE_OPEN);
  EXPECT_TRUE(capture.contains("tarnis:CClient::FD_CONNECT - WSAENETUNREACH\r\n"));
#endif
}

TEST_F(Client, ReplyThenCloseGivesReadThenClose) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  ASSERT_TRUE(peer.send_all(packet("action=firm&status=ok") + packet(std::string(20000, 'z'))));
  peer.close();
  ASSERT_TRUE(owner.wait_code(_FD_CLOSE));
  std::vector<int> codes = owner.code_list();
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.back(), _FD_CLOSE);
  codes.erase(codes.begin(), codes.begin() + 2);  // 4 and 15
  codes.pop_back();
  EXPECT_FALSE(codes.empty());
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == _FD_READ; }));
  {
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.replies, (std::vector<std::string>{"action=firm&status=ok", std::string(20000, 'z')}));
  }
  EXPECT_EQ(owner.state_at(_FD_CLOSE) & STATE_CONNECTED, 0u);
  EXPECT_TRUE(client->HasSocket()) << "the socket stays open after the peer's close";
  EXPECT_TRUE(capture.contains("tarnis:CClient::FD_CLOSE - Success! \r\n"));
}

// A burst of small replies is read ahead in large reads and handed out in bounded batches per
// network event: every reply arrives, in order and intact, while the peer keeps the connection
// open (so nothing but the worker itself can bring back the replies left in its buffer).
TEST_F(Client, BurstOfSmallRepliesArrivesWholeWithoutFurtherInput) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  std::vector<std::string> sent;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) bytes += packet("");  // nothing to queue, the packets behind it still come
    sent.push_back("action=progress&status=do&data=" + std::to_string(i % 101) + "#" + std::to_string(i));
    bytes += packet(sent.back());
  }
  ASSERT_TRUE(peer.send_all(bytes));
  ASSERT_TRUE(owner.wait_replies(sent.size()));
  std::lock_guard lock(owner.mutex);
  EXPECT_EQ(owner.replies, sent);
  EXPECT_TRUE(std::all_of(owner.codes.begin() + 2, owner.codes.end(), [](int c) { return c == _FD_READ; }));
}

TEST_F(Client, ResetGivesConnectionResetCode) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  ASSERT_TRUE(peer.send_all(packet("before the reset")));
  ASSERT_TRUE(owner.wait_code(_FD_READ));
  peer.reset();
#ifdef _WIN32
  {
    std::unique_lock lock(owner.mutex);
    const auto has = [&](int code) {
      return std::find(owner.codes.begin(), owner.codes.end(), code) != owner.codes.end();
    };
    owner.changed.wait_for(lock, 5s, [&] { return has(_FD_CLOSE) || has(_FD_CLOSE_WSAECONNRESET); });
    if (has(_FD_CLOSE))
      GTEST_SKIP() << "this system delivers a Winsock peer's abortive close (zero linger) as a graceful end of "
                      "stream (wine does), so there is no reset to report";
  }
#endif
  ASSERT_TRUE(owner.wait_code(_FD_CLOSE_WSAECONNRESET));
  EXPECT_EQ(owner.code_list().back(), _FD_CLOSE_WSAECONNRESET);
  EXPECT_EQ(state() & STATE_CONNECTED, 0u);
  EXPECT_TRUE(capture.contains("tarnis:CClient::FD_CLOSE - WSAECONNRESET \r\n"));
}

TEST_F(Client, ReleaseWhileTheWorkerWaitsFreesTheClient) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  client->Release();
  client = nullptr;
  const std::vector<int> at_release = owner.code_list();
  peer.send_all(packet("too late"));  // may or may not reach the socket before it closes
  EXPECT_TRUE(freed_event().wait(5s));
  EXPECT_TRUE(peer.wait_closed()) << "the worker closed the socket";
  EXPECT_EQ(owner.code_list(), at_release) << "no code after Release";
  EXPECT_TRUE(capture.wait_for("tarnis:_lpthreadClientSocket DummyEvent THREAD종료를 위한..\r\n"));
}

TEST_F(Client, ReleaseOfAClientThatNeverOpened) { release(); }

TEST_F(Client, CallbackReturningNonZeroEndsTheWorker) {
  {
    std::lock_guard lock(owner.mutex);
    owner.results[_FD_WRITE_WRITABLE] = 1;
  }
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  ASSERT_TRUE(capture.wait_for("tarnis:##### Callback에서 Error리턴을 한경우.. in ClientThread Fail! \r\n"));
  ASSERT_TRUE(peer.send_all(packet("unheard")));
  // Whichever comes last, Release or the end of the worker, frees the client.
  client->Release();
  client = nullptr;
  EXPECT_TRUE(freed_event().wait(5s));
  EXPECT_EQ(owner.code_list(), (std::vector<int>{_FD_CONNECT, _FD_WRITE_WRITABLE}));
  EXPECT_TRUE(peer.wait_closed());
}

// The example packet: a payload of 1,234 bytes in three pieces (request text, its zero byte,
// the file) goes out in one gather send behind "DOOFTEN", a NUL, the digits 1250 and four NULs.
TEST_F(Client, FramedSendOfTheExamplePacket) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  const std::string text = "action=upload&param=kwcfile&authen=token";
  const std::string file = pattern(1234 - text.size() - 1);
  const Piece pieces[] = {
      {static_cast<int>(text.size()), text.data()}, {1, "\0"}, {static_cast<int>(file.size()), file.data()}};
  EXPECT_EQ(client->m_TCPTransmitPacket(pieces, 3), SendResult::Tried);
  std::string got;
  ASSERT_TRUE(peer.recv_exact(16 + 1234, got));
  EXPECT_EQ(got.substr(0, 16), std::string("DOOFTEN\0"
                                           "1250\0\0\0\0",
                                           16));
  EXPECT_EQ(got.substr(16), text + std::string(1, '\0') + file);
  EXPECT_EQ(state(), STATE_OPEN | STATE_CONNECTED | STATE_WRITABLE);
}

// The length field carries at most 99,999,999 bytes of header and payload. Pieces past that, or
// of a negative length, are refused before anything is sent and change nothing; then a payload
// of exactly 99,999,983 bytes goes out whole behind "99999999" (the first bytes the peer reads:
// the refused sends sent nothing).
TEST_F(Client, TheLargestPayloadGoesOutWholeAndAnythingMoreIsRefused) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  static const char byte = 0;  // never read
  const struct {
    Piece pieces[2];
    int count;
  } refused[] = {
      {{{99999984, &byte}}, 1},
      {{{99999983, &byte}, {1, &byte}}, 2},
      {{{60000000, &byte}, {40000000, &byte}}, 2},
      {{{2147483647, &byte}, {2147483647, &byte}}, 2},
      {{{-1, &byte}}, 1},
      {{{5, &byte}}, -1},
  };
  for (const auto& r : refused) {
    capture.clear();
    EXPECT_EQ(client->m_TCPTransmitPacket(r.pieces, r.count), SendResult::TooLong) << r.pieces[0].length;
    EXPECT_TRUE(capture.contains("tarnis:_TransmittingPacket Overlapped FAIL!(10040) \r\n"));
    EXPECT_EQ(state(), STATE_OPEN | STATE_CONNECTED | STATE_WRITABLE) << "a refused send changes nothing";
  }

  const std::size_t n = 99999983;
  const std::string payload = pattern(n, 3);
  auto reader = std::async(std::launch::async, [&] {
    std::string head;
    if (!peer.recv_exact(16, head)) return std::string("no header");
    if (head != std::string("DOOFTEN\0"
                            "99999999",
                            16))
      return std::string("wrong header");
    std::string body;
    if (!peer.recv_exact(n, body, 120s)) return std::string("payload cut short");
    return body == payload ? std::string("ok") : std::string("payload differs");
  });
  EXPECT_EQ(client->m_TCPTransmitPacket(payload.data(), static_cast<int>(n)), SendResult::Tried);
  EXPECT_EQ(reader.get(), "ok");
  EXPECT_EQ(state(), STATE_OPEN | STATE_CONNECTED | STATE_WRITABLE);
}

TEST_F(Client, SecondSenderWaitsForTheFirstAndTimesOut) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  const std::string big(64u * 1024 * 1024, 'B');  // far more than the socket buffers hold
  auto first = std::async(std::launch::async,
                          [&] { return client->m_TCPTransmitPacket(big.data(), static_cast<int>(big.size())); });
  std::string head;
  ASSERT_TRUE(peer.recv_exact(16, head)) << "the first send is under way and holds the transmit mutex";
  EXPECT_EQ(client->m_TCPTransmitPacket("second", 6), SendResult::LockTimedOut);
  EXPECT_TRUE(capture.contains_hex_between("tarnis: 전송뮤텍스 ", "h(127.0.0.1:" + std::to_string(listener.port()) +
                                                                      ") m_hMutexTxAtOnce WAIT_TIMEOUT \r\n"));
  // Disconnecting ends the first sender's wait for completion.
  EXPECT_TRUE(client->m_Disconnect());
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), SendResult::Tried);
  EXPECT_TRUE(capture.contains("tarnis:_TransmittingPacket Overlapped FAIL!(996) \r\n"));
}

// A send that the peer stops taking for longer than the stall bound is cut off: the peer holds
// part of a packet, so the connection is given up (the peer reads the end of the stream, the
// owner gets code 10) and no later packet may follow on it.
TEST_F(Client, ACutOffSendGivesTheConnectionUp) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  client->SetSendStallBound(200ms);
  const std::string big(64u * 1024 * 1024, 'B');  // far more than the socket buffers hold
  const Piece piece{static_cast<int>(big.size()), big.data()};
  int sent = -1;
  EXPECT_EQ(client->m_TCPTransmitPacket(&piece, 1, &sent), SendResult::Tried);
  EXPECT_EQ(sent, 10060);
  ASSERT_TRUE(owner.wait_code(_FD_CLOSE_WSAECONNABORTED));
  EXPECT_EQ(client->m_TCPTransmitPacket("next", 4), SendResult::NotConnected) << "nothing after a cut-off packet";
  EXPECT_TRUE(peer.wait_closed()) << "the peer reads the end of the stream after the cut-off packet";
  EXPECT_EQ(owner.code_list().back(), _FD_CLOSE_WSAECONNABORTED);
}

// A peer that shuts its sending side while a packet goes out and keeps reading gets the whole
// packet; the close is delivered once, after the send has ended. The peer reads nothing more
// until the worker has handled the close, so the send is still held up by the full socket
// buffers at that moment. The state seen at the delivery of code 5 tells the order: a framed
// send clears the writable bit as it starts and sets it again only once every byte went out.
TEST_F(Client, AHalfCloseLetsTheSendFinishAndIsReportedAfterIt) {
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);
  const std::string big(64u * 1024 * 1024, 'H');  // far more than the socket buffers hold
  int sent = -1;
  auto sender = std::async(std::launch::async, [&] {
    const Piece piece{static_cast<int>(big.size()), big.data()};
    return client->m_TCPTransmitPacket(&piece, 1, &sent);
  });
  std::string head;
  ASSERT_TRUE(peer.recv_exact(16, head));
  ASSERT_TRUE(peer.shutdown_send());
  ASSERT_TRUE(capture.wait_for("tarnis:CClient::FD_CLOSE - Success! \r\n"));
  std::string rest;
  const bool whole = peer.recv_exact(big.size(), rest, 30s);
#ifdef _WIN32
  if (!whole && sender.wait_for(30s) == std::future_status::ready && sender.get() == SendResult::Tried && sent == 10054)
    GTEST_SKIP() << "this system at times fails a send once the peer's half-close has arrived (wine: the next "
                    "overlapped send after the FIN reads as a reset), so the packet was cut off";
#endif
  ASSERT_TRUE(whole);
  EXPECT_TRUE(head + rest == packet(big)) << "the whole packet arrived";
  ASSERT_EQ(sender.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(sender.get(), SendResult::Tried);
  EXPECT_EQ(sent, 0);
  ASSERT_TRUE(owner.wait_code(_FD_CLOSE));
  const std::vector<int> codes = owner.code_list();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), _FD_CLOSE), 1) << "one end notice";
  EXPECT_EQ(codes.back(), _FD_CLOSE);
  EXPECT_EQ(owner.state_at(_FD_CLOSE) & (STATE_CONNECTED | STATE_WRITABLE), STATE_WRITABLE)
      << "at the end notice the send had ended whole (writable again) and the connection was gone";
}

// The window is notified by posting: a window procedure that is slow to return never holds up
// the worker, whose codes still reach the event and the owner meanwhile.
TEST_F(Client, WindowAndEventTargets) {
  struct Posts {
    platform::Event gate{platform::Event::Reset::Manual};  // holds the window's procedure until set
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<unsigned, uintptr_t, intptr_t>> seen;
  } posts;
  platform::ThreadWindow window(
      [](void* user, unsigned int message, uintptr_t wparam, intptr_t lparam) -> intptr_t {
        auto* self = static_cast<Posts*>(user);
        {
          std::lock_guard lock(self->mutex);
          self->seen.emplace_back(message, wparam, lparam);
        }
        self->changed.notify_all();
        self->gate.wait(10s);
        return 0;
      },
      &posts);
  platform::Event event(platform::Event::Reset::Auto);
  CLIENTNOTIFY event_record{};
  ASSERT_TRUE(
      client->SetNotifyTargets(window.handle(), 2258, &event, &event_record, &Recorder::Callback, &owner.record));
  struct Detach {
    CClient* client;
    Posts& posts;
    ~Detach() {
      client->SetNotifyTargets(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
      posts.gate.set();
    }
  } detach{client, posts};
  enginetest::Listener listener;
  enginetest::PeerConnection peer;
  connect(listener, peer);  // codes 4 and 15 reach the owner while the window still holds the first
  EXPECT_TRUE(event.wait(5s));
  EXPECT_EQ(event_record.pClient, client);
  posts.gate.set();
  {
    std::unique_lock lock(posts.mutex);
    ASSERT_TRUE(posts.changed.wait_for(lock, 5s, [&] { return posts.seen.size() >= 2; }));
    EXPECT_EQ(posts.seen[0], std::make_tuple(2258u, reinterpret_cast<uintptr_t>(client), intptr_t{_FD_CONNECT}));
    EXPECT_EQ(std::get<0>(posts.seen[1]), 2258u);
    EXPECT_EQ(std::get<2>(posts.seen[1]), _FD_WRITE_WRITABLE);
  }
  ASSERT_TRUE(client->SetNotifyTargets(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Client, OpenFailures) {
  enginetest::Listener listener;
  const std::string in_use = std::to_string(listener.port());
  EXPECT_EQ(client->_TCPOpen("127.0.0.1", listener.port()), OpenResult::BindFailed);
  EXPECT_FALSE(client->HasSocket()) << "a failed bind leaves no socket";
  EXPECT_TRUE(capture.contains("tarnis:CClient::_TCPOpen(bind) - Address already in use \r\n"));
  EXPECT_EQ(client->_TCPOpen("not an address", 0), OpenResult::BindFailed);
  EXPECT_EQ(client->m_Connect("127.0.0.1", 1), ConnectResult::Refused) << "no socket";
  EXPECT_FALSE(client->m_Disconnect());
  EXPECT_FALSE(client->m_Close());
  ASSERT_EQ(client->_TCPOpen(nullptr, 0), OpenResult::Ok);
  EXPECT_EQ(client->m_Connect("127.000.000.001x", 1), ConnectResult::Refused) << "an address text over 15 characters";
  EXPECT_EQ(state(), STATE_OPEN);
}

TEST(ClientWithoutSocketLayer, OpenCannotCreateTheSocket) {
  DbgSetup(1, "tarnis:", nullptr);
  enginetest::DebugCapture capture;
  CClient* client = CClient::Create();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->_TCPOpen(nullptr, 0), OpenResult::NoSocket);
  EXPECT_TRUE(capture.contains("tarnis:CClient::_TCPOpen(WSASocket) - Successful WSASTARTUP not yet performed \r\n"));
  freed_event().reset();
  CClient::SetFreedObserver(&on_freed);
  client->Release();
  EXPECT_TRUE(freed_event().wait(5s));
  CClient::SetFreedObserver(nullptr);
}

}  // namespace
