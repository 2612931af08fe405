// The simulated device's update port, driven by a hand-written framed client.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <devsim/device_sim.h>
#include "tests/sim/test_client.h"

using namespace std::chrono_literals;
using devsim::Service;
using simtest::Client;

namespace {

const std::string kKey = "KQMTZ947586172839465718293746518";

std::string frame(const std::string& payload) {
  std::string h(16, '\0');
  std::memcpy(h.data(), "DOOFTEN", 7);
  std::string len = std::to_string(payload.size() + 16);
  std::memcpy(h.data() + 8, len.data(), len.size());
  return h + payload;
}

std::string token(const std::string& user, const std::string& pw) {
  std::array<std::uint8_t, 32> plain{};
  std::string joined = user + "," + pw;
  std::memcpy(plain.data(), joined.data(), std::min<std::size_t>(32, joined.size()));
  crypto::Aes128Key key{};
  std::memcpy(key.data(), kKey.data(), 16);
  std::array<std::uint8_t, 32> out{};
  crypto::aes128_cbc_encrypt(key, crypto::AesBlock{}, plain, out);
  return std::string(reinterpret_cast<char*>(out.data()), 32);
}

std::string escape(const std::string& tok) {
  std::string out;
  for (char ch : tok) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 0x00 || b == 0x2C || b == 0x3D || b == 0x7C) {
      const unsigned char esc[9] = {0xAA, 0xAB, 0xAC, 0xAD, static_cast<unsigned char>(~b), 0xDA, 0xCA, 0xBA, 0xAA};
      out.append(reinterpret_cast<const char*>(esc), 9);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string upload_payload(const std::string& user, const std::string& pw, const std::string& file) {
  return "action=upload&param=kwcfile&authen=" + escape(token(user, pw)) + std::string(1, '\0') + file;
}

struct Packet {
  std::string text;
  int v1 = 0, v2 = 0;
  std::size_t size = 0;
};

// Reads framed replies until the device closes.
std::vector<Packet> read_replies(Client& c, bool* clean = nullptr) {
  std::vector<Packet> out;
  bool ok = true;
  for (;;) {
    std::string h = c.recv_exact(16);
    if (h.empty()) break;
    if (h.size() < 16 || std::memcmp(h.data(), "DOOFTEN\0", 8) != 0) {
      ok = false;
      break;
    }
    std::size_t total = std::stoul(h.substr(8, 8).c_str());
    std::string p = c.recv_exact(total - 16);
    if (p.size() != total - 16) {
      ok = false;
      break;
    }
    Packet pk;
    pk.size = p.size();
    pk.text = p.c_str();
    if (p.size() >= 2056) {
      std::int32_t a, b;
      std::memcpy(&a, p.data() + 2048, 4);
      std::memcpy(&b, p.data() + 2052, 4);
      pk.v1 = a;
      pk.v2 = b;
    }
    out.push_back(pk);
  }
  if (clean) *clean = ok;
  return out;
}

class UpdateTest : public ::testing::Test {
 protected:
  void start() {
    cfg.upgrade_port = 0;
    cfg.limits.fault_pause_ms = 5;
    dev = std::make_unique<devsim::DeviceSim>(cfg);
    std::string err;
    ASSERT_TRUE(dev->start(&err)) << err;
  }
  Client connect() { return Client(dev->address(), dev->port(Service::Update)); }
  devsim::DeviceSimConfig cfg;
  std::unique_ptr<devsim::DeviceSim> dev;
};

TEST_F(UpdateTest, UploadWithTheRightToken) {
  start();
  std::string file = "FIRMWARE\x01\x02" + std::string(100000, 'x');
  std::string sent = frame(upload_payload("admin", "admin", file));
  Client c(dev->address(), dev->port(Service::Update));
  ASSERT_TRUE(c.send(sent));
  bool clean = false;
  auto replies = read_replies(c, &clean);
  EXPECT_TRUE(clean);
  ASSERT_EQ(replies.size(), 6u);  // reception, four progress steps, result
  EXPECT_EQ(replies[0].text,
            "action=upload&status=recv&data=" + std::to_string(file.size()) + "&comment=firmware received");
  EXPECT_EQ(replies[0].v1, static_cast<int>(file.size()));
  EXPECT_EQ(replies[0].size, 2056u);
  EXPECT_EQ(replies[2].text, "action=progress&status=do&data=50&ui_prog=50");
  EXPECT_EQ(replies[5].text, "action=firm&status=ok&data=1&comment=update success");
  EXPECT_EQ(replies[5].v1, 1);

  auto fw = dev->firmware();
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_EQ(fw[0].bytes, file);
  auto j = dev->journal(Service::Update);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].bytes, sent);
  EXPECT_EQ(j[0].note, "upload ok");
}

TEST_F(UpdateTest, FirmwareGoesToTheStorageFolder) {
  cfg.storage_dir = "stored/fw";
  std::filesystem::remove_all("stored");
  start();
  Client c = connect();
  ASSERT_TRUE(c.send(frame(upload_payload("admin", "admin", "image-bytes"))));
  read_replies(c);
  auto fw = dev->firmware();
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_EQ(fw[0].path, "stored/fw/update-1.bin");
  std::ifstream in(fw[0].path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "image-bytes");
  dev.reset();
  std::filesystem::remove_all("stored");
}

TEST_F(UpdateTest, WrongTokenIsRefused) {
  start();
  for (auto [user, pw] : {std::pair<std::string, std::string>{"admin", "wrong"}, {"root", "admin"}, {"", ""}}) {
    Client c = connect();
    ASSERT_TRUE(c.send(frame(upload_payload(user, pw, "data"))));
    auto replies = read_replies(c);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "action=upload&status=fail&data=-46&comment=invalid id or password");
    EXPECT_EQ(replies[0].v1, -46);
  }
  EXPECT_TRUE(dev->firmware().empty());
}

TEST_F(UpdateTest, HeaderSplitAcrossTwoSends) {
  start();
  std::string sent = frame(upload_payload("admin", "admin", "abc"));
  Client c = connect();
  int one = 1;
  setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ASSERT_TRUE(c.send(sent.substr(0, 5)));
  ASSERT_TRUE(c.send(sent.substr(5)));
  auto replies = read_replies(c);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back().text, "action=firm&status=ok&data=1&comment=update success");
}

// Each of the four escaped byte values: find a password whose token holds it, and upload with it.
TEST_F(UpdateTest, EachEscapedByteValue) {
  for (unsigned char v : {0x00, 0x2C, 0x3D, 0x7C}) {
    std::string pw;
    for (int i = 0; i < 100000; ++i) {
      std::string t = token("admin", "pw" + std::to_string(i));
      if (t.find(static_cast<char>(v)) != std::string::npos) {
        pw = "pw" + std::to_string(i);
        break;
      }
    }
    ASSERT_FALSE(pw.empty());
    cfg.accounts = {{"admin", pw}};
    start();
    Client c = connect();
    ASSERT_TRUE(c.send(frame(upload_payload("admin", pw, "fw"))));
    auto replies = read_replies(c);
    ASSERT_FALSE(replies.empty()) << int(v);
    EXPECT_EQ(replies.back().text, "action=firm&status=ok&data=1&comment=update success") << int(v);
    dev.reset();
  }
  // A bare comma in the token (the escape left out) is refused.
  cfg.accounts = {{"admin", "admin"}};
  start();
  Client c = connect();
  std::string bad = "action=upload&param=kwcfile&authen=" + std::string(31, 'A') + "," + std::string(1, '\0') + "fw";
  ASSERT_TRUE(c.send(frame(bad)));
  auto replies = read_replies(c);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].v1, -46);
}

TEST_F(UpdateTest, MalformedRequests) {
  cfg.limits.max_update_packet = 1000;
  start();
  std::string good = frame(upload_payload("admin", "admin", "x"));
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"bad magic", "DOOFTEX" + good.substr(7), -29},
      {"length not a number", std::string("DOOFTEN\0abc\0\0\0\0\0", 16) + "x", -29},
      {"length with trailing junk",
       std::string("DOOFTEN\0"
                   "20x\0\0\0\0\0",
                   16) +
           "xxxx",
       -29},
      {"length below 17",
       std::string("DOOFTEN\0"
                   "16\0\0\0\0\0\0",
                   16),
       -29},
      {"absurd length",
       std::string("DOOFTEN\0"
                   "99999999",
                   16) +
           "x",
       -39},
      {"no text terminator", frame("action=upload&param=kwcfile&authen=abc"), -29},
      {"other action", frame(std::string("action=list&param=kwcfile&authen=abc\0x", 39)), -29},
      {"no token", frame(std::string("action=upload&param=kwcfile\0x", 29)), -29},
      {"short token", frame(std::string("action=upload&param=kwcfile&authen=abc\0x", 41)), -46},
      {"empty file", frame(upload_payload("admin", "admin", "")), -33},
  };
  for (const auto& cs : cases) {
    Client c = connect();
    ASSERT_TRUE(c.send(cs.bytes)) << cs.what;
    auto replies = read_replies(c);
    ASSERT_EQ(replies.size(), 1u) << cs.what;
    EXPECT_EQ(replies[0].v1, cs.code) << cs.what;
  }
  // A client that stops in mid-header or mid-payload is journalled; the device keeps serving.
  {
    Client c = connect();
    ASSERT_TRUE(c.send(good.substr(0, 10)));
  }
  {
    Client c = connect();
    ASSERT_TRUE(c.send(good.substr(0, good.size() - 1)));
  }
  ASSERT_TRUE(dev->wait_for([&] { return dev->journal(Service::Update).size() == std::size(cases) + 2; }, 5s));
  auto j = dev->journal(Service::Update);
  std::set<std::string> notes{j[std::size(cases)].note, j[std::size(cases) + 1].note};
  EXPECT_EQ(notes, (std::set<std::string>{"incomplete header", "incomplete payload: closed by the client"}));
  Client c = connect();
  ASSERT_TRUE(c.send(good));
  EXPECT_EQ(read_replies(c).back().v1, 1);
}

TEST_F(UpdateTest, ReplyFaults) {
  start();
  const std::string up = frame(upload_payload("admin", "admin", "firmware"));
  {
    dev->set_fault(devsim::fault::kUpdateFlood);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(read_replies(c).size(), 27u);  // reception, 25 progress, result
    dev->clear_fault(devsim::fault::kUpdateFlood);
  }
  {
    dev->set_fault(devsim::fault::kUpdateBadMagic);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(c.recv_exact(8), "BADMAGIC");
    dev->clear_fault(devsim::fault::kUpdateBadMagic);
  }
  {
    dev->set_fault(devsim::fault::kUpdateAbsurdLength);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    std::string all = c.recv_all();
    EXPECT_EQ(all.substr(8, 8), "99999999");
    EXPECT_EQ(all.size(), 16u + 2056u);  // one packet, then the close
    dev->clear_fault(devsim::fault::kUpdateAbsurdLength);
  }
  {
    dev->set_fault(devsim::fault::kUpdatePaddedLength);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(c.recv_exact(16), std::string("DOOFTEN\0"
                                            "2072    ",
                                            16));
    dev->clear_fault(devsim::fault::kUpdatePaddedLength);
  }
  {
    dev->set_fault(devsim::fault::kUpdateHugeLengthSilent);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(c.recv_exact(16), std::string("DOOFTEN\0"
                                            "99999999",
                                            16));
    ASSERT_TRUE(dev->wait_for(
        [&] {
          const auto j = dev->journal(Service::Update);
          return !j.empty() && j.back().note == "header only, then silent (fault)";
        },
        5s));
    dev->clear_fault(devsim::fault::kUpdateHugeLengthSilent);
  }
  {
    dev->set_fault(devsim::fault::kUpdateCloseMidPacket);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    bool closed = false;
    std::string all = c.recv_all(simtest::kWaitMs, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(all.size(), 16u + 2056u / 2);
    dev->clear_fault(devsim::fault::kUpdateCloseMidPacket);
  }
  for (const devsim::Fault& f :
       {devsim::fault::kUpdateSplitHeader, devsim::fault::kUpdateManyPieces, devsim::fault::kUpdateSlowRead}) {
    dev->set_fault(f);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    bool clean = false;
    auto replies = read_replies(c, &clean);
    EXPECT_TRUE(clean) << f.name;
    ASSERT_EQ(replies.size(), 6u) << f.name;
    EXPECT_EQ(replies.back().v1, 1) << f.name;
    dev->clear_fault(f);
  }
  {
    dev->set_fault(devsim::fault::kUpdateResult, "-31");
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(read_replies(c).back().text, "action=firm&status=fail&data=-31&comment=update failed");
    dev->clear_fault(devsim::fault::kUpdateResult);
  }
  {
    dev->set_fault(devsim::fault::kUpdateRefuseLogin);
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    EXPECT_EQ(read_replies(c).at(0).v1, -46);
    dev->clear_fault(devsim::fault::kUpdateRefuseLogin);
  }
}

TEST_F(UpdateTest, ResetAndNoAnswer) {
  start();
  const std::string up = frame(upload_payload("admin", "admin", std::string(1 << 20, 'f')));
  {
    dev->set_fault(devsim::fault::kUpdateResetMidUpload);
    Client c = connect();
    dev->clear_journal();
    c.send(up);  // fails half-way when the reset comes first
    int st = 1;
    c.recv_all(simtest::kWaitMs, nullptr, &st);
    EXPECT_NE(st, -2);  // the connection ended, nothing was left hanging
    ASSERT_TRUE(dev->wait_for([&] { return !dev->journal(Service::Update).empty(); }, 5s));
    EXPECT_EQ(dev->journal(Service::Update)[0].note, "incomplete payload: reset by the device (fault)");
    EXPECT_TRUE(dev->firmware().empty());
    dev->clear_fault(devsim::fault::kUpdateResetMidUpload);
  }
  {
    dev->set_fault(devsim::fault::kUpdateNoAnswer);
    dev->clear_journal();
    Client c = connect();
    ASSERT_TRUE(c.send(up));
    ASSERT_TRUE(dev->wait_for([&] { return !dev->journal(Service::Update).empty(); }, 5s));
    EXPECT_EQ(dev->journal(Service::Update)[0].note, "no answer (fault)");
    EXPECT_FALSE(c.has_data_now());
  }
  // stop() ends the connection that was never answered.
}

}  // namespace
