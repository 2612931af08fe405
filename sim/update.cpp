// The update port of type-2 devices: one framed upload request per connection ("DOOFTEN", a NUL
// byte, the decimal total length, the payload), the credential token checked against the
// accounts, framed reply packets, then a close. This reader and token decoder are the device's
// own; they share nothing with the upload client.
#include <algorithm>
#include <cstring>

#include "crypto/crypto.h"
#include "sim/sim_internal.h"

namespace devsim {

// Collects n bytes in out, and n = 0 gives Ok at once. Memory for n is reserved up front, so
// callers check n against their limit first. On any other result out holds what did arrive, which
// the callers journal. The timeout applies to each read, not to the whole body.
BodyResult read_body(DeviceSim::Impl& dev, Conn& conn, std::string& out, std::size_t n, bool slow, bool reset_half,
                     const std::function<void(std::size_t)>& progress) {
  const auto& L = dev.cfg.limits;
  out.clear();
  out.reserve(n);
  std::size_t step = slow ? std::max<std::size_t>(1, L.slow_read_bytes) : 64 * 1024;
  std::vector<char> chunk(step);
  // With the reset fault the device reads half the body, then resets the connection.
  const std::size_t limit = reset_half ? std::max<std::size_t>(1, n / 2) : n;
  while (out.size() < n) {
    if (reset_half && out.size() >= limit) {
      conn.reset();
      return BodyResult::Reset;
    }
    // Capped by limit as well as step, so with the reset fault no byte past the half is read: for
    // n = 1000 it stops at 500.
    std::size_t want = std::min(step, limit - out.size());
    long r = conn.read_some(chunk.data(), want, L.io_timeout_ms);
    if (r == kReadClosed) return BodyResult::Closed;
    if (r == kReadTimeout) return BodyResult::Timeout;
    if (r == kReadStopped) return BodyResult::Stopped;
    if (r < 0) return BodyResult::Error;
    out.append(chunk.data(), static_cast<std::size_t>(r));
    // Runs on the reading thread with the total so far, so a callback that blocks also holds up
    // reading.
    if (progress) progress(out.size());
    // No pause after the last chunk; a pause cut short counts as the device stopping.
    if (slow && out.size() < n && !conn.pause(L.slow_read_pause_ms)) return BodyResult::Stopped;
  }
  return BodyResult::Ok;
}

const char* body_result_text(BodyResult r) {
  switch (r) {
    case BodyResult::Ok: return "complete";
    case BodyResult::Closed: return "closed by the client";
    case BodyResult::Timeout: return "timed out";
    case BodyResult::Stopped: return "device stopped";
    case BodyResult::Error: return "connection failed";
    case BodyResult::Reset: return "reset by the device (fault)";
  }
  // Reached just for a value outside the enumerators; with no default case, the compiler can warn
  // when a new one lacks its text.
  return "?";
}

namespace {

// The NUL is part of the magic, so all 8 bytes are compared and sent.
constexpr char kMagic[8] = {'D', 'O', 'O', 'F', 'T', 'E', 'N', '\0'};
constexpr std::size_t kTokenBytes = 32;
// An escape is these 4 bytes, the value with its bits inverted, and the 4 tail bytes: 2C travels
// as AA AB AC AD D3 DA CA BA AA.
constexpr unsigned char kEscHead[4] = {0xAA, 0xAB, 0xAC, 0xAD};
constexpr unsigned char kEscTail[4] = {0xDA, 0xCA, 0xBA, 0xAA};

// Undoes the 9-byte escapes of the four byte values 00, 2C, 3D and 7C. Those values may not
// stand bare in an encoded token; false for a token that breaks the rule.
bool unescape_token(std::string_view in, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = reinterpret_cast<const unsigned char*>(in.data()) + i;
    if (in.size() - i >= 9 && std::memcmp(b, kEscHead, 4) == 0 && std::memcmp(b + 5, kEscTail, 4) == 0) {
      // Inverts the middle byte: D3 gives 2C, FF gives 00. An escape around any other value fails
      // the token.
      auto v = static_cast<unsigned char>(~b[4]);
      if (v != 0x00 && v != 0x2C && v != 0x3D && v != 0x7C) return false;
      out.push_back(static_cast<char>(v));
      i += 9;
      continue;
    }
    // A bare 00 is not tested here, because update_session cuts the text at its first NUL and none
    // can get this far. Bytes that merely begin like an escape are taken as they stand.
    if (*b == 0x2C || *b == 0x3D || *b == 0x7C) return false;
    out.push_back(static_cast<char>(*b));
    ++i;
  }
  return true;
}

// The request text: key=value fields joined by '&'; "authen" runs to the end of the text, since
// the token may hold '&' bytes.
bool parse_upload_text(std::string_view text, std::string& action, std::string& param, std::string& authen,
                       bool& has_authen) {
  has_authen = false;
  std::size_t i = 0;
  // Unknown keys are skipped and a repeated key keeps its last value. "authen" has to come last,
  // since everything behind its '=' becomes the token. Empty text parses, with has_authen false.
  while (i < text.size()) {
    auto eq = text.find('=', i);
    if (eq == std::string_view::npos) return false;
    std::string_view key = text.substr(i, eq - i);
    if (key == "authen") {
      authen = std::string(text.substr(eq + 1));
      has_authen = true;
      return true;
    }
    auto amp = text.find('&', eq + 1);
    if (amp == std::string_view::npos) amp = text.size();
    std::string value(text.substr(eq + 1, amp - eq - 1));
    if (key == "action") action = value;
    else if (key == "param") param = value;
    i = amp + 1;
  }
  return true;
}

// Builds the fixed 2056-byte payload: 2048 bytes of text, then v1 and v2 as 32-bit little-endian
// numbers. Text is cut at 2047 bytes so that a NUL always follows it. A v1 of -29 becomes E3 FF FF
// FF.
std::string reply_payload(const std::string& text, int v1, int v2) {
  std::string p(2056, '\0');
  std::memcpy(p.data(), text.data(), std::min<std::size_t>(text.size(), 2047));
  for (int k = 0; k < 4; ++k) {
    p[2048 + k] = static_cast<char>((static_cast<std::uint32_t>(v1) >> (8 * k)) & 0xff);
    p[2052 + k] = static_cast<char>((static_cast<std::uint32_t>(v2) >> (8 * k)) & 0xff);
  }
  return p;
}

// Frames and sends the replies of one connection. Some faults hit the first reply alone, so a
// connection has to use one Replier for all its packets; the faults that change or split packets
// are applied here and not in the callers.
class Replier {
 public:
  Replier(DeviceSim::Impl& dev, Conn& conn) : dev_(dev), conn_(conn) {}

  // Sends one framed reply; false when the connection is to end now.
  bool send(const std::string& text, int v1, int v2) {
    const auto& L = dev_.cfg.limits;
    std::string payload = reply_payload(text, v1, v2);
    char header[16] = {};
    std::memcpy(header, kMagic, 8);
    if (dev_.has_fault(fault::kUpdateBadMagic)) std::memcpy(header, "BADMAGIC", 8);
    // The length counts the header too: 2056 + 16 gives "2072", followed by four NUL bytes.
    std::string len = std::to_string(payload.size() + 16);
    bool absurd = false;
    if (first_) {
      if (auto f = dev_.fault(fault::kUpdateAbsurdLength)) {
        // The fault's text replaces the length, cut to the 8 bytes of the field.
        len = f->empty() ? "99999999" : f->substr(0, 8);
        absurd = true;
      }
    }
    std::memcpy(header + 8, len.data(), std::min<std::size_t>(len.size(), 8));
    if (dev_.has_fault(fault::kUpdatePaddedLength))
      for (std::size_t k = 8 + std::min<std::size_t>(len.size(), 8); k < 16; ++k) header[k] = ' ';
    bool first = first_;
    // Cleared before anything goes out, so a first reply that fails still counts as the first.
    first_ = false;
    if (first) {
      if (auto f = dev_.fault(fault::kUpdateHugeLengthSilent)) {
        // Only a header that announces a packet, then nothing, with the connection kept open.
        std::memset(header + 8, 0, 8);
        const std::string huge = f->empty() ? "99999999" : f->substr(0, 8);
        std::memcpy(header + 8, huge.data(), huge.size());
        if (!conn_.send_all(header, 16)) return false;
        dev_.record(Service::Update, conn_.id(), std::string(header, 16), "header only, then silent (fault)");
        // Holds the connection open for up to a day, so that it is the client that has to give up.
        conn_.wait_peer_close(24 * 3600 * 1000);
        return false;
      }
    }
    // Sends the header and 1028 of the 2056 payload bytes, then ends the connection.
    if (first && dev_.has_fault(fault::kUpdateCloseMidPacket)) {
      std::string part(header, 16);
      part += payload.substr(0, payload.size() / 2);
      conn_.send_all(part);
      conn_.finish(500);
      return false;
    }
    if (dev_.has_fault(fault::kUpdateSplitHeader)) {
      // Cuts inside the magic, 7 bytes and then 9, so a client has to join reads to get even the
      // header.
      if (!conn_.send_all(header, 7) || !conn_.pause(L.fault_pause_ms)) return false;
      if (!conn_.send_all(header + 7, 9)) return false;
    } else if (dev_.has_fault(fault::kUpdateManyPieces)) {
      if (!conn_.send_all(header, 16)) return false;
    } else {
      std::string whole(header, 16);
      whole += payload;
      if (!conn_.send_all(whole)) return false;
      return !absurd;
    }
    if (dev_.has_fault(fault::kUpdateManyPieces)) {
      // At least one byte, since a piece size of 0 would keep the loop from advancing.
      std::size_t piece = std::max<std::size_t>(1, L.fault_piece_bytes);
      for (std::size_t off = 0; off < payload.size(); off += piece) {
        if (!conn_.pause(L.fault_pause_ms)) return false;
        if (!conn_.send_all(payload.data() + off, std::min(piece, payload.size() - off))) return false;
      }
    } else if (!conn_.send_all(payload)) {
      return false;
    }
    // After an absurd length the packet is sent but false is returned, so the caller sends nothing
    // behind it.
    return !absurd;
  }

 private:
  DeviceSim::Impl& dev_;
  Conn& conn_;
  bool first_ = true;
};

// Puts the code both in the text and in the first number of the packet. The connection is finished
// here just when send() has not already ended the exchange.
void refuse(DeviceSim::Impl& dev, Conn& conn, int code, const std::string& comment) {
  Replier r(dev, conn);
  if (r.send("action=upload&status=fail&data=" + std::to_string(code) + "&comment=" + comment, code, 0)) conn.finish();
}

}  // namespace

// Checks run from cheap to costly: magic, length and size limit before the payload is read, then
// request text, token, account and file. Each refusal is journaled before it is sent.
void update_session(DeviceSim::Impl& dev, Conn& conn) {
  const auto& L = dev.cfg.limits;
  const Service S = Service::Update;
  bool slow = dev.has_fault(fault::kUpdateSlowRead);
  if (slow) conn.set_recv_buffer(4096);
  const int read_pause_ms = dev.fault_int(fault::kUpdateReadPause, 0);
  const bool half_close = dev.has_fault(fault::kUpdateHalfClose);
  // A small receive buffer, so that the sender is held up while the device does not read.
  if (read_pause_ms > 0 || half_close) conn.set_recv_buffer(64 * 1024);

  char header[16];
  std::size_t got = 0;
  long r = conn.read_exact(header, 16, L.io_timeout_ms, &got);
  if (r != 16) {
    // A client that connects and leaves without sending a byte makes no journal entry.
    if (got) dev.record(S, conn.id(), std::string(header, got), "incomplete header");
    return;
  }
  std::string raw(header, 16);
  if (std::memcmp(header, kMagic, 8) != 0) {
    dev.record(S, conn.id(), raw, "bad magic");
    refuse(dev, conn, -29, "unknown packet");
    return;
  }
  // Length: 1 to 8 decimal digits, then NUL bytes only.
  std::size_t digits = 0;
  while (digits < 8 && header[8 + digits] >= '0' && header[8 + digits] <= '9') ++digits;
  bool ok = digits > 0;
  for (std::size_t k = 8 + digits; k < 16; ++k) ok = ok && header[k] == '\0';
  // At most 8 digits reach stoull, so it can neither overflow nor find nothing to convert. The
  // total includes the 16-byte header, so 16 or less means no payload and is refused.
  std::uint64_t total = ok ? std::stoull(std::string(header + 8, digits)) : 0;
  if (!ok || total <= 16) {
    dev.record(S, conn.id(), raw, "bad length");
    refuse(dev, conn, -29, "unknown packet");
    return;
  }
  if (total - 16 > L.max_update_packet) {
    dev.record(S, conn.id(), raw, "too long");
    refuse(dev, conn, -39, "file too large");
    return;
  }
  if (half_close) {
    // The client sees the close while its upload is still going out, and the device goes on
    // reading.
    conn.half_close();
    if (!conn.pause(L.fault_pause_ms)) return;
  }
  bool paused = false;
  // Pauses once, when 64 KiB have arrived; a shorter upload does not pause. It captures locals by
  // reference, which works because read_body calls it before this function goes on.
  const auto pause_once = [&](std::size_t have) {
    if (paused || have < 64 * 1024) return;
    paused = true;
    conn.pause(read_pause_ms);
  };
  std::string payload;
  BodyResult br = read_body(dev, conn, payload, static_cast<std::size_t>(total - 16), slow,
                            dev.has_fault(fault::kUpdateResetMidUpload),
                            read_pause_ms > 0 ? std::function<void(std::size_t)>(pause_once) : nullptr);
  // Appended before the result is looked at, so the journal shows a broken upload as far as it
  // came.
  raw += payload;
  if (br != BodyResult::Ok) {
    dev.record(S, conn.id(), std::move(raw), std::string("incomplete payload: ") + body_result_text(br));
    return;
  }
  // The sending side is already closed, so no reply is tried; the device waits for the client to
  // close.
  if (half_close) {
    dev.record(S, conn.id(), std::move(raw), "upload read after a half-close (fault)");
    conn.wait_peer_close(L.io_timeout_ms);
    return;
  }
  if (dev.has_fault(fault::kUpdateNoAnswer)) {
    dev.record(S, conn.id(), std::move(raw), "no answer (fault)");
    conn.wait_peer_close(24 * 3600 * 1000);
    return;
  }

  // The first NUL separates the request text from the file, whose own bytes may hold any value,
  // NUL included.
  auto nul = payload.find('\0');
  std::string action, param, authen;
  bool has_authen = false;
  if (nul == std::string::npos ||
      !parse_upload_text(std::string_view(payload).substr(0, nul), action, param, authen, has_authen) ||
      action != "upload" || param != "kwcfile" || !has_authen) {
    dev.record(S, conn.id(), std::move(raw), "bad request text");
    refuse(dev, conn, -29, "unknown packet");
    return;
  }
  std::string token;
  if (!unescape_token(authen, token) || token.size() != kTokenBytes) {
    dev.record(S, conn.id(), std::move(raw), "bad token");
    refuse(dev, conn, -46, "invalid id or password");
    return;
  }
  crypto::Aes128Key key{};
  // Reads 16 bytes, so the configured key must be at least that long.
  std::memcpy(key.data(), dev.cfg.key.data(), 16);
  std::array<std::uint8_t, kTokenBytes> plain{};
  if (crypto::aes128_cbc_decrypt(key, crypto::AesBlock{}, crypto::bytes(token), plain) != crypto::AesResult::Ok) {
    dev.record(S, conn.id(), std::move(raw), "bad token");
    refuse(dev, conn, -46, "invalid id or password");
    return;
  }
  bool accepted = false;
  for (const auto& a : dev.cfg.accounts) {
    // The plaintext is "user,password" cut or zero-filled to 32 bytes.
    std::array<std::uint8_t, kTokenBytes> expect{};
    std::string joined = a.user + "," + a.password;
    std::memcpy(expect.data(), joined.data(), std::min(joined.size(), kTokenBytes));
    // All 32 bytes have to match, zero fill included: "ann,pw" is compared as 6 characters and 26
    // zeros. With no accounts configured every login is refused.
    accepted = accepted || expect == plain;
  }
  // The refusal fault gives the same reply as a wrong password, and only after the token has
  // decoded.
  if (!accepted || dev.has_fault(fault::kUpdateRefuseLogin)) {
    dev.record(S, conn.id(), std::move(raw), "login refused");
    refuse(dev, conn, -46, "invalid id or password");
    return;
  }
  std::string file = payload.substr(nul + 1);
  if (file.empty()) {
    dev.record(S, conn.id(), std::move(raw), "empty file");
    refuse(dev, conn, -33, "unknown file format");
    return;
  }
  int result = dev.fault_int(fault::kUpdateResult, 1);
  // Taken before file is moved into the store, because the reply below still needs the size.
  std::size_t file_size = file.size();
  dev.record(S, conn.id(), std::move(raw), "upload ok");
  if (result > 0) dev.store_firmware(S, std::move(file), 0);

  Replier rep(dev, conn);
  int size32 = static_cast<int>(std::min<std::size_t>(file_size, 0x7fffffff));
  if (!rep.send("action=upload&status=recv&data=" + std::to_string(size32) + "&comment=firmware received", size32, 0))
    return;
  int steps = L.update_progress_steps;
  if (dev.has_fault(fault::kUpdateFlood)) steps = dev.fault_int(fault::kUpdateFlood, L.flood_packets);
  for (int i = 1; i <= steps; ++i) {
    // Integer division that ends at exactly 100: 3 steps give 33, 66, 100. With 0 steps the loop
    // body, and so the division, does not run.
    int p = i * 100 / steps;
    if (!rep.send("action=progress&status=do&data=" + std::to_string(p) + "&ui_prog=" + std::to_string(p), p, 100))
      return;
  }
  // 1 and 2 have their own comment text, other positive results an empty one, and zero or less is
  // reported as a failure.
  std::string text = result > 0 ? "action=firm&status=ok&data=" + std::to_string(result) + "&comment=" +
                                      (result == 1   ? "update success"
                                       : result == 2 ? "update skip"
                                                     : "")
                                : "action=firm&status=fail&data=" + std::to_string(result) + "&comment=update failed";
  if (!rep.send(text, result, 0)) return;
  conn.finish();
  // Comes after finish(), so the final reply is out before a reboot can begin. Result 2 stores the
  // file as well but does not lead here.
  if (result == 1) dev.update_succeeded();
}

}  // namespace devsim
