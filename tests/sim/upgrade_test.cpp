// The simulated device's upgrade port (type-1 devices), driven by a hand-written client.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <devsim/device_sim.h>
#include "tests/sim/test_client.h"

using namespace std::chrono_literals;
using devsim::Service;
using simtest::Client;

namespace {

using Digest = std::array<std::uint8_t, 16>;

// MD5 over id and password joined with no separator, then MD5 again over that result's 16 raw
// bytes (not its hex text) followed by the MAC. The MAC goes in as text, so "1C" and "1c" give
// different digests.
Digest credential_digest(const std::string& id, const std::string& pw, const std::string& mac) {
  auto inner = crypto::md5(crypto::bytes(id + pw));
  std::string outer(reinterpret_cast<const char*>(inner.data()), 16);
  return crypto::md5(crypto::bytes(outer + mac));
}

// Builds the 36-byte request: magic at 0 (byte 7 stays zero), mode at 8, digest at 12, file size
// at 28. The size is a parameter of its own, so a test can announce a size without having such a
// file. `magic` must hold at least 7 characters.
std::string header(std::uint32_t mode, const Digest& d, std::uint64_t size, const char* magic = "FWUPGRD") {
  std::string h(36, '\0');
  std::memcpy(h.data(), magic, 7);
  // Shifting writes the low byte first on any host: mode 177 becomes b1 00 00 00.
  for (int k = 0; k < 4; ++k) h[8 + k] = static_cast<char>((mode >> (8 * k)) & 0xff);
  std::memcpy(h.data() + 12, d.data(), 16);
  for (int k = 0; k < 8; ++k) h[28 + k] = static_cast<char>((size >> (8 * k)) & 0xff);
  return h;
}

struct Rec {
  std::string tag;
  int a = 0, b = 0;
};

// Cuts the bytes into 12-byte records: a 4-character tag and two 32-bit integers in the host's
// byte order. An incomplete record at the end is dropped, so 30 bytes give two records.
std::vector<Rec> records(const std::string& bytes) {
  std::vector<Rec> out;
  for (std::size_t off = 0; off + 12 <= bytes.size(); off += 12) {
    Rec r;
    r.tag = bytes.substr(off, 4);
    std::int32_t a, b;
    std::memcpy(&a, bytes.data() + off + 4, 4);
    std::memcpy(&b, bytes.data() + off + 8, 4);
    r.a = a;
    r.b = b;
    out.push_back(r);
  }
  return out;
}

// Runs one upgrade; returns every record the device sent.
std::vector<Rec> upgrade(const std::string& addr, std::uint16_t port, std::uint32_t mode, const Digest& d,
                         const std::string& file) {
  Client c(addr, port);
  if (!c.send(header(mode, d, file.size()))) return {};
  // Reads just the first record, because the file may go out only after the device has accepted
  // the header.
  std::string first = c.recv_exact(12);
  auto recs = records(first);
  // Covers a reply too short for a record as well as a refusal; the caller then gets what came and
  // the file is not sent.
  if (recs.empty() || recs[0].tag != "ACPT") return recs;
  c.send(file);
  auto rest = records(c.recv_all());
  recs.insert(recs.end(), rest.begin(), rest.end());
  return recs;
}

// Tests call start() themselves, so they can change `cfg` before the device is built from it.
class UpgradeTest : public ::testing::Test {
 protected:
  void start() {
    cfg.type = 1;
    cfg.upgrade_port = 0;
    dev = std::make_unique<devsim::DeviceSim>(cfg);
    std::string err;
    ASSERT_TRUE(dev->start(&err)) << err;
  }
  std::vector<Rec> run(std::uint32_t mode, const Digest& d, const std::string& file) {
    return upgrade(dev->address(), dev->port(Service::Upgrade), mode, d, file);
  }
  devsim::DeviceSimConfig cfg;
  std::unique_ptr<devsim::DeviceSim> dev;
  // Matches the login and MAC that `cfg` has by default; a test that changes those needs a digest
  // of its own.
  const Digest good = credential_digest("admin", "admin", "00:1C:63:5A:0E:21");
};

TEST_F(UpgradeTest, SuccessReportsProgressAndStoresTheFile) {
  start();
  std::string file(100000, 'z');
  auto recs = run(177, good, file);
  // Three is the least that makes the index size() - 2 below a PROG record and not the opening
  // ACPT.
  ASSERT_GE(recs.size(), 3u);
  EXPECT_EQ(recs.front().tag, "ACPT");
  EXPECT_EQ(recs.back().tag, "DONE");
  EXPECT_EQ(recs.back().a, 1);
  const Rec& last_prog = recs[recs.size() - 2];
  EXPECT_EQ(last_prog.tag, "PROG");
  EXPECT_EQ(last_prog.a, 100);
  EXPECT_EQ(last_prog.b, 100000);
  // Starting at -1 allows a first report of 0 percent; after that each percentage must be higher
  // than the one before.
  int prev = -1;
  for (std::size_t i = 1; i + 1 < recs.size(); ++i) {
    EXPECT_EQ(recs[i].tag, "PROG");
    EXPECT_GT(recs[i].a, prev);
    prev = recs[i].a;
  }
  auto fw = dev->firmware();
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_EQ(fw[0].bytes, file);
  EXPECT_EQ(fw[0].mode, 177);
  auto j = dev->journal(Service::Upgrade);
  ASSERT_EQ(j.size(), 1u);
  // The journal keeps the raw input, header included: 36 + 100000 bytes here.
  EXPECT_EQ(j[0].bytes, header(177, good, file.size()) + file);
}

TEST_F(UpgradeTest, CredentialsDependOnTheFirmwareVersion) {
  const Digest zero{};
  start();  // version 620: the digest must match
  EXPECT_EQ(run(176, zero, "f").back().a, -147);
  EXPECT_EQ(run(176, credential_digest("admin", "wrong", "00:1C:63:5A:0E:21"), "f").back().a, -147);
  // The right login with the MAC in lower case: the digest differs, so it is refused like a wrong
  // password.
  EXPECT_EQ(run(176, credential_digest("admin", "admin", "00:1c:63:5a:0e:21"), "f").back().a, -147);
  EXPECT_EQ(run(176, good, "f").back().a, 1);
  // The version reaches the device through its constructor, so a new device is needed.
  dev.reset();
  cfg.firmware_version = 600;  // below 620: no authentication
  start();
  auto recs = run(176, zero, "f");
  EXPECT_EQ(recs.front().tag, "ACPT");
  EXPECT_EQ(recs.back().a, 1);
}

TEST_F(UpgradeTest, RefusalsAndForcedResults) {
  start();
  // Each header breaks one field: the magic, the mode, a size of zero, and a size one byte over 64
  // MiB (67108865). The refusal comes as a lone DONE, with no ACPT before it.
  struct Case {
    std::string hdr;
    int code;
  } refusals[] = {{header(176, good, 5, "FWUPGRX"), -29},
                  {header(178, good, 5), -29},
                  {header(176, good, 0), -33},
                  {header(176, good, (64u << 20) + 1), -39}};
  for (const auto& r : refusals) {
    Client c(dev->address(), dev->port(Service::Upgrade));
    ASSERT_TRUE(c.send(r.hdr));
    auto recs = records(c.recv_all());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].tag, "DONE");
    EXPECT_EQ(recs[0].a, r.code);
  }
  for (int code : {2, -31, -33, -36, 0, -1049}) {
    dev->set_fault(devsim::fault::kUpgradeResult, std::to_string(code));
    EXPECT_EQ(run(176, good, "file").back().a, code);
  }
  EXPECT_EQ(dev->firmware().size(), 1u);  // only the "skip" result (2) keeps the file
  dev->clear_fault(devsim::fault::kUpgradeResult);
  dev->set_fault(devsim::fault::kUpgradeRefuseLogin);
  EXPECT_EQ(run(176, good, "file").back().a, -147);
  dev->clear_fault(devsim::fault::kUpgradeRefuseLogin);
  dev->set_fault(devsim::fault::kUpgradeCloseMidPacket);
  {
    Client c(dev->address(), dev->port(Service::Upgrade));
    ASSERT_TRUE(c.send(header(176, good, 4)));
    bool closed = false;
    // Half of a 12-byte record. records() would drop it, so the raw bytes are counted.
    EXPECT_EQ(c.recv_all(simtest::kWaitMs, &closed).size(), 6u);
    EXPECT_TRUE(closed);
  }
}

// Two type-1 devices on two loopback addresses, both on the fixed upgrade port 4004.
TEST(UpgradeTwoDevices, SideBySideOnPort4004) {
  // `upgrade_port` keeps its default here, unlike in the fixture, and the two devices can share
  // the port because each binds its own address.
  devsim::DeviceSimConfig a, b;
  a.type = b.type = 1;
  a.bind = "127.77.0.2";
  b.bind = "127.77.0.3";
  b.mac = "00:1C:63:5A:0E:22";
  devsim::DeviceSim da(a), db(b);
  std::string err;
  ASSERT_TRUE(da.start(&err)) << err;
  ASSERT_TRUE(db.start(&err)) << err;
  EXPECT_EQ(da.port(Service::Upgrade), 4004);
  EXPECT_EQ(db.port(Service::Upgrade), 4004);
  std::vector<Rec> ra, rb;
  // Each thread writes its own vector, and both are read only after the joins.
  std::thread ta([&] { ra = upgrade(a.bind, 4004, 176, credential_digest("admin", "admin", a.mac), "AAAA"); });
  std::thread tb([&] { rb = upgrade(b.bind, 4004, 176, credential_digest("admin", "admin", b.mac), "BBBB"); });
  ta.join();
  tb.join();
  ASSERT_FALSE(ra.empty());
  ASSERT_FALSE(rb.empty());
  EXPECT_EQ(ra.back().a, 1);
  EXPECT_EQ(rb.back().a, 1);
  EXPECT_EQ(da.firmware().at(0).bytes, "AAAA");
  EXPECT_EQ(db.firmware().at(0).bytes, "BBBB");
  // Nothing listens on the other addresses.
  Client other;
  // A device bound to all interfaces instead of its own address would accept this connection.
  EXPECT_FALSE(other.connect("127.77.0.4", 4004));
}

}  // namespace
