// The upgrade port of type-1 devices: a 36-byte request header (magic, mode, credential digest,
// file size), an ACPT record, the file, PROG records as it arrives, and a DONE record with the
// device result code.
#include <algorithm>
#include <cstring>

#include "crypto/crypto.h"
#include "sim/sim_internal.h"

namespace devsim {

namespace {

// Bytes 0 to 7 of the header; mode follows at 8, the 16-byte digest at 12 and the 64-bit size at
// 28, which adds up to 36.
constexpr char kMagic[8] = {'F', 'W', 'U', 'P', 'G', 'R', 'D', '\0'};
constexpr std::size_t kHeaderBytes = 36;

// Reads n bytes, at most 8, lowest byte first: B0 00 00 00 gives 176.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Builds a 12-byte record: four tag characters without the literal's NUL, then a and b as 32-bit
// little-endian numbers.
std::string record(const char tag[4], int a, int b) {
  std::string r(tag, 4);
  for (int v : {a, b})
    for (int k = 0; k < 4; ++k) r.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff));
  return r;
}

class Upgrade {
 public:
  Upgrade(DeviceSim::Impl& dev, Conn& conn) : dev_(dev), conn_(conn) {}

  // The header is judged in full before ACPT, which is the client's cue to send the file, so a
  // refused client gets DONE as its first record.
  void run() {
    const auto& L = dev_.cfg.limits;
    bool slow = dev_.has_fault(fault::kUpgradeSlowRead);
    if (slow) conn_.set_recv_buffer(4096);
    unsigned char h[kHeaderBytes];
    std::size_t got = 0;
    if (conn_.read_exact(h, kHeaderBytes, L.io_timeout_ms, &got) != static_cast<long>(kHeaderBytes)) {
      if (got) dev_.record(S, conn_.id(), std::string(reinterpret_cast<char*>(h), got), "incomplete header");
      return;
    }
    raw_.assign(reinterpret_cast<char*>(h), kHeaderBytes);
    std::uint32_t mode = static_cast<std::uint32_t>(le(h + 8, 4));
    std::uint64_t size = le(h + 28, 8);
    if (std::memcmp(h, kMagic, 8) != 0 || (mode != 176 && mode != 177)) return done(-29, "unknown packet");
    if (dev_.has_fault(fault::kUpgradeNoAnswer)) {
      dev_.record(S, conn_.id(), raw_, "no answer (fault)");
      conn_.wait_peer_close(24 * 3600 * 1000);
      return;
    }
    if (size == 0) return done(-33, "empty file");
    // Also bounds the memory read_body reserves for the file.
    if (size > L.max_upgrade_bytes) return done(-39, "file too large");
    if (!credentials_ok(h + 12)) return done(-147, "login refused");
    if (!send(record("ACPT", 0, 0))) return;

    int step = std::max(1, L.upgrade_progress_step);
    int last = 0;
    auto progress = [&](std::size_t have) {
      // Size 0 was refused above, so the division holds. With step 10 and 1000 bytes, 250 received
      // gives 25 and a record; the next is due at 35.
      int pct = static_cast<int>(have * 100 / size);
      // 100 is left to the record after the loop, so it goes out once and only for a complete
      // file.
      if (pct - last >= step && pct < 100) {
        last = pct;
        send(record("PROG", pct, static_cast<int>(std::min<std::size_t>(have, 0x7fffffff))));
      }
    };
    std::string file;
    BodyResult br = read_body(dev_, conn_, file, static_cast<std::size_t>(size), slow,
                              dev_.has_fault(fault::kUpgradeResetMidUpload), progress);
    raw_ += file;
    // A timeout leaves a connection that can still take a DONE record; the other failures are just
    // journaled.
    if (br == BodyResult::Timeout) return done(-23, "time-out while receiving");
    if (br != BodyResult::Ok) {
      dev_.record(S, conn_.id(), std::move(raw_), std::string("incomplete file: ") + body_result_text(br));
      return;
    }
    if (!send(record("PROG", 100, static_cast<int>(std::min<std::uint64_t>(size, 0x7fffffff))))) return;
    int result = dev_.fault_int(fault::kUpgradeResult, 1);
    if (result > 0) dev_.store_firmware(S, std::move(file), static_cast<int>(mode));
    done(result, "upgrade ended");
    if (result == 1 && !closed_) dev_.update_succeeded();
  }

 private:
  bool credentials_ok(const unsigned char* digest) {
    // Tested before the version, so the fault also refuses logins on firmware that does not
    // authenticate.
    if (dev_.has_fault(fault::kUpgradeRefuseLogin)) return false;
    // Devices below firmware 620 do not authenticate.
    if (dev_.firmware_version() < 620) return true;
    for (const auto& a : dev_.cfg.accounts) {
      auto inner = crypto::md5(crypto::bytes(a.user + a.password));
      // The second MD5 runs over the 16 raw bytes of the first, not their hex form, followed by
      // the configured mac text.
      std::string outer(reinterpret_cast<const char*>(inner.data()), inner.size());
      outer += dev_.cfg.mac;
      auto expect = crypto::md5(crypto::bytes(outer));
      if (std::memcmp(expect.data(), digest, 16) == 0) return true;
    }
    return false;
  }

  // The fault cuts the connection's first record, ACPT or a refusing DONE, to 6 of its 12 bytes.
  // closed_ then makes later sends fail without touching the connection.
  bool send(const std::string& rec) {
    if (first_ && dev_.has_fault(fault::kUpgradeCloseMidPacket)) {
      first_ = false;
      conn_.send_all(rec.data(), rec.size() / 2);
      conn_.finish(500);
      closed_ = true;
      return false;
    }
    first_ = false;
    return !closed_ && conn_.send_all(rec);
  }

  // Moves raw_ into the journal, so it has to be the last step of a run.
  void done(int result, const char* note) {
    dev_.record(S, conn_.id(), std::move(raw_), std::string(note) + " " + std::to_string(result));
    if (send(record("DONE", result, 0))) conn_.finish();
  }

  static constexpr Service S = Service::Upgrade;
  DeviceSim::Impl& dev_;
  Conn& conn_;
  std::string raw_;
  bool first_ = true;
  bool closed_ = false;
};

}  // namespace

void upgrade_session(DeviceSim::Impl& dev, Conn& conn) {
  Upgrade u(dev, conn);
  u.run();
}

}  // namespace devsim
