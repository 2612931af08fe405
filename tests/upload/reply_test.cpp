// Reply delivery: packets queued in a client reach the notification target as records, one by
// one, oldest first; the receive buffer grows for a long reply; the end of the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "tests/upload/engine/queue_probe.h"
#include "upload/tarnis_internal.h"

namespace {

struct Seen {
  _tagTarnisContext* context;
  bool has_record;
  std::string bytes;  // the whole record
};
std::mutex g_lock;
std::vector<Seen> g_seen;

// What the host writes over each record before its callback returns ("": nothing).
std::string g_scribble;

void Record(_tagTarnisContext* context, _tagTTARNISNOTIFY* notify) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_seen.push_back({context, notify != nullptr,
                    notify ? std::string(reinterpret_cast<const char*>(notify), sizeof(*notify)) : std::string()});
  if (notify != nullptr && !g_scribble.empty()) std::memcpy(notify, g_scribble.data(), sizeof(*notify));
}

class TarnisReply : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_scribble.clear();
    tarnis_RegistNotifyCallback(&Record);
    platform::set_debug_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(g_lock);
      log_.emplace_back(text);
    });
    context_ = static_cast<_tagTarnisContext*>(std::calloc(1, sizeof(_tagTarnisContext)));
    context_->nRecvBufSize = tarnis::kInitialRecvBufSize;
    context_->pRecvBuf = static_cast<unsigned char*>(std::malloc(tarnis::kInitialRecvBufSize));
    client_ = CClient::Create();
    ASSERT_NE(client_, nullptr);
    client_->SetOwner(context_);
    context_->pClient = client_;
    ASSERT_TRUE(client_->SetStateBits(STATE_CONNECTED));
  }
  void TearDown() override {
    EXPECT_EQ(tarnis_Close(context_), 0);  // releases the client and waits for its worker
    platform::set_debug_sink({});
    tarnis_RegistNotifyCallback(nullptr);
    std::free(context_);
  }
  void Queue(const std::string& payload) {
    const Piece piece{static_cast<int>(payload.size()), payload.data()};
    ASSERT_EQ(CPacketQueueProbe::Push(client_->InQueue(), &piece, 1), QueueResult::Ok);
  }
  void Event(int code) {
    CLIENTNOTIFY record{client_, code};
    EXPECT_EQ(tarnis::_lpCallbackProc(&record), 0);
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const std::string& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  _tagTarnisContext* context_ = nullptr;
  CClient* client_ = nullptr;
  std::vector<std::string> log_;
};

// n bytes in which every byte differs from its neighbours and none is zero.
std::string NonZeroPattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 31 + 7) % 255);
  return s;
}

_tagTTARNISNOTIFY AsRecord(const Seen& seen) {
  _tagTTARNISNOTIFY record;
  std::memcpy(&record, seen.bytes.data(), sizeof(record));
  return record;
}

TEST_F(TarnisReply, ShortReplyLeavesTheRestZero) {
  Queue(std::string("status=recv&data=1", 18) + '\0');  // 19 bytes
  Event(_FD_READ);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].context, context_);
  const _tagTTARNISNOTIFY r = AsRecord(g_seen[0]);
  EXPECT_STREQ(r.szText, "status=recv&data=1");
  EXPECT_EQ(r.nValue1, 0);
  EXPECT_EQ(r.nValue2, 0);
  for (std::size_t i = 19; i < sizeof(r.szText); ++i) ASSERT_EQ(r.szText[i], 0);
}

TEST_F(TarnisReply, FullRecordCarriesTheTwoNumbers) {
  // The numbers are little-endian; every byte differs, so a read in the other order or from
  // the wrong place gives another value.
  std::string payload(2056, '\0');
  std::memcpy(payload.data(), "action=firm&status=ok", 21);
  // 0x01020304, then -123456789 (0xF8A432EB).
  const unsigned char numbers[8] = {0x04, 0x03, 0x02, 0x01, 0xEB, 0x32, 0xA4, 0xF8};
  std::memcpy(payload.data() + 2048, numbers, sizeof numbers);
  Queue(payload);
  Event(_FD_READ);
  ASSERT_EQ(g_seen.size(), 1u);
  const _tagTTARNISNOTIFY r = AsRecord(g_seen[0]);
  EXPECT_STREQ(r.szText, "action=firm&status=ok");
  EXPECT_EQ(r.nValue1, 0x01020304);
  EXPECT_EQ(r.nValue2, -123456789);
}

TEST_F(TarnisReply, LongReplyGrowsTheBufferAndDeliversItsFirst2056Bytes) {
  std::string payload(20000, 'x');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  Queue(payload);
  Event(_FD_READ);
  EXPECT_TRUE(Logged("받는버퍼 모질라서 크게 할당 10240 -> 20000 \r\n"));
  EXPECT_EQ(context_->nRecvBufSize, 20000);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].bytes, payload.substr(0, 2056));
  // The grown buffer is kept: a smaller reply later does not shrink it.
  Queue("ok");
  Event(_FD_READ);
  EXPECT_EQ(context_->nRecvBufSize, 20000);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(AsRecord(g_seen[1]).szText, std::string("ok"));
}

TEST_F(TarnisReply, EveryQueuedPacketIsDeliveredOldestFirstInOneEvent) {
  for (int i = 0; i < 5; ++i) Queue("reply " + std::to_string(i) + std::string(1, '\0'));
  Event(_FD_READ);
  ASSERT_EQ(g_seen.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(AsRecord(g_seen[i]).szText), "reply " + std::to_string(i));
  EXPECT_EQ(CPacketQueueProbe::Count(client_->InQueue()), 0);
}

TEST_F(TarnisReply, NothingIsTakenOnceTheConnectionIsGone) {
  Queue("late");
  ASSERT_TRUE(client_->ClearStateBits(STATE_CONNECTED));
  Event(_FD_READ);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(CPacketQueueProbe::Count(client_->InQueue()), 1);
}

TEST_F(TarnisReply, ConnectionEndingCodesNotifyWithoutARecord) {
  struct Case {
    int code;
    bool ends;
    const char* line;
  };
  const Case cases[] = {
      {_FD_CONNECT, false, "_lpCallbackProc _FD_CONNECT \r\n"},
      {_FD_CLOSE, true, "_lpCallbackProc _FD_CLOSE \r\n"},
      {_FD_CLOSE_WSAECONNABORTED, true, "_lpCallbackProc _FD_CLOSE_WSAECONNABORTED \r\n"},
      {_FD_CLOSE_WSAECONNRESET, true, "_lpCallbackProc _FD_CLOSE_WSAECONNRESET \r\n"},
      {_FD_CLOSE_WSAENETDOWN, true, "_lpCallbackProc _FD_CLOSE_WSAENETDOWN \r\n"},
      {_FD_CONNECT_WSAECONNREFUSED, true, "_lpCallbackProc _FD_CONNECT_WSAECONNREFUSED \r\n"},
      {_FD_CONNECT_WSAETIMEDOUT, true, "_lpCallbackProc _FD_CONNECT_WSAETIMEDOUT \r\n"},
      {_FD_WRITE_WRITABLE, false, "_lpCallbackProc _FD_WRITE_WRITABLE \r\n"},
      {_FD_WRITE_WSAENETDOWN, false, "_lpCallbackProc _FD_WRITE_WSAENETDOWN \r\n"},
      {_FD_READ_WSAENETDOWN, false, "_lpCallbackProc _FD_READ_WSAENETDOWN \r\n"},
      {3, false, nullptr},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    log_.clear();
    Event(c.code);
    ASSERT_EQ(g_seen.size(), c.ends ? 1u : 0u) << c.code;
    if (c.ends) {
      EXPECT_FALSE(g_seen[0].has_record);
    }
    if (c.line) {
      EXPECT_TRUE(Logged(c.line)) << c.code;
    }
  }
}

TEST_F(TarnisReply, WithoutATargetRepliesAreTakenAndDropped) {
  tarnis_RegistNotifyCallback(nullptr);
  Queue("dropped");
  Event(_FD_READ);
  EXPECT_EQ(CPacketQueueProbe::Count(client_->InQueue()), 0);
  EXPECT_TRUE(g_seen.empty());
}

// The record a host sees is the reply's first 2056 bytes over zeros, byte for byte, whatever the
// replies before it were and whatever the host wrote into the record it was lent: every byte of
// it, the text beyond its end and the two numbers included.
TEST_F(TarnisReply, EachRecordIsItsReplyOverZerosWhateverCameBefore) {
  const std::string full = NonZeroPattern(3000);
  const std::string replies[] = {
      full,                                    // longer than the record
      "short",                                 // no terminator, no numbers
      std::string("text\0after the end", 19),  // bytes after the text's end
      full.substr(0, 2052),                    // the first number only
      std::string(2048, 'T'),                  // a text that fills its field
      "x",
  };
  for (const bool scribbling : {false, true}) {
    SCOPED_TRACE(scribbling ? "the host writes over each record" : "the host only reads");
    g_seen.clear();
    g_scribble = scribbling ? std::string(sizeof(_tagTTARNISNOTIFY), '\xA5') : std::string();
    for (const std::string& reply : replies) {
      Queue(reply);
      Event(_FD_READ);
    }
    ASSERT_EQ(g_seen.size(), std::size(replies));
    for (std::size_t i = 0; i < std::size(replies); ++i) {
      std::string expected = replies[i].substr(0, 2056);
      expected.resize(2056, '\0');
      EXPECT_TRUE(g_seen[i].bytes == expected) << "reply " << i;
    }
  }
}

}  // namespace
