// The RTSP control port: DESCRIBE with a digest login, SETUP of the event track, and the
// extended command method EXT_CMD with GET and SET command lines. Every reply goes out in one
// send; a request that does not parse gets 400 and the connection stays usable.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto/crypto.h"
#include "sim/sim_internal.h"
#include "text/text.h"

namespace devsim {

namespace {

using crypto::md5_hex;
using text::lower;

// The lookup ignores case and returns the first match, so a repeated header is decided by its
// first occurrence. The pointer leads into headers and holds only while the Request lives and its
// headers stay unchanged.
struct Request {
  std::string method, uri, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> commands;  // "GET ..." / "SET ..." lines, in order
  const std::string* header(const char* name) const {
    for (const auto& h : headers)
      if (lower(h.first) == lower(name)) return &h.second;
    return nullptr;
  }
};

// Cuts the head into CRLF lines; after the request line, commands and headers may come in any mix.
// On false, r may already be partly filled, so it must not be used.
bool parse_request(const std::string& head, Request& r) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    lines.push_back(head.substr(pos, e - pos));
    pos = e + 2;
  }
  if (lines.empty()) return false;
  const std::string& first = lines[0];
  auto s1 = first.find(' ');
  // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and search from the
  // start again. "OPTIONS * RTSP/1.0" gives s1 = 7 and s2 = 9; a third space fails the line.
  auto s2 = s1 == std::string::npos ? s1 : first.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos || first.find(' ', s2 + 1) != std::string::npos) return false;
  r.method = first.substr(0, s1);
  r.uri = first.substr(s1 + 1, s2 - s1 - 1);
  r.version = first.substr(s2 + 1);
  if (r.method.empty() || r.uri.empty() || r.version != "RTSP/1.0") return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) continue;
    // Tested before the header rules, because a command line has spaces ahead of any colon and
    // would be refused below as a header with a bad name.
    if (l.rfind("GET ", 0) == 0 || l.rfind("SET ", 0) == 0) {
      r.commands.push_back(l);
      continue;
    }
    auto c = l.find(':');
    if (c == std::string::npos || c == 0) return false;
    std::string name = l.substr(0, c);
    if (name.find_first_of(" \t") != std::string::npos) return false;
    r.headers.emplace_back(name, text::trim(std::string_view(l).substr(c + 1)));
  }
  return true;
}

// key="value", key=value, ... as in an Authorization header or a SET command.
struct Item {
  std::string key;
  std::string value;
  bool quoted = false;
};

// i stands at the next unread character. Separators are skipped at the start of each turn, so
// empty input, doubled commas and a trailing comma pass. The text enable.i=1, address.s="a,b"
// yields two items, the quoted comma staying in the value. On false, out may hold the items read
// so far.
bool parse_items(std::string_view s, std::vector<Item>& out) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    if (i >= s.size()) return true;
    auto eq = s.find('=', i);
    if (eq == std::string_view::npos) return false;
    Item it;
    it.key = text::trim(s.substr(i, eq - i));
    // Catches an item without its own equals sign: in "a, b=1" the text before the sign is "a, b",
    // and the whole list is refused.
    if (it.key.empty() || it.key.find_first_of(" \t,\"") != std::string::npos) return false;
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && s[i] == '"') {
      it.quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // value. A backslash at the very end has nothing to escape, is kept as itself, and the
        // list then fails as unclosed.
        if (s[i] == '\\' && i + 1 < s.size()) {
          it.value += s[i + 1];
          i += 2;
          continue;
        }
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        it.value += s[i++];
      }
      if (!closed) return false;
      while (i < s.size() && s[i] == ' ') ++i;
      // Two quoted items need a comma between them: a="1" b="2" is refused here.
      if (i < s.size() && s[i] != ',') return false;
    } else {
      // An unquoted value runs to the next comma and may be empty. i is left on that comma for the
      // next turn to skip.
      auto c = s.find(',', i);
      if (c == std::string_view::npos) c = s.size();
      it.value = text::trim(s.substr(i, c - i));
      i = c;
    }
    out.push_back(std::move(it));
  }
}

// The cap of nine characters keeps std::stoi from throwing: 999999999 still fits a 32-bit int. A
// lone "-" is refused, and out is written only on success.
bool parse_int(const std::string& s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  out = std::stoi(s);
  return true;
}

// Five digits cannot overflow, so the range is tested after conversion: "00080" gives 80, while
// "70000" is converted and then refused, leaving out set although the result is false.
bool parse_port(const std::string& s, int& out) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::stoi(s);
  return out >= 1 && out <= 65535;
}

// "key.t" → key and type letter ('\0' when untyped).
void split_type(const std::string& k, std::string& key, char& type) {
  type = 0;
  key = k;
  // "enable.i" has its dot next to last and becomes key "enable" with type 'i'. The size test
  // leaves at least one character for the key, so ".i" stays whole and untyped.
  if (k.size() > 2 && k[k.size() - 2] == '.') {
    type = k.back();
    key = k.substr(0, k.size() - 2);
  }
}

// Holds one connection's state. run() cuts requests out of the byte stream, handle() dispatches
// them, and answers go through respond() once a CSeq is known, or straight to reply() before that.
// DESCRIBE alone sets authenticated_, which SETUP, TEARDOWN and EXT_CMD then demand.
class Session {
 public:
  Session(DeviceSim::Impl& dev, Conn& conn) : dev_(dev), conn_(conn), nonce_(random_hex(16)) {}

  // The inner loop serves what is complete and the outer one reads more, so requests sent back to
  // back are answered in order before the next read.
  void run() {
    const auto& L = dev_.cfg.limits;
    std::string buf;
    char chunk[4096];
    for (;;) {
      // Serve every whole request already buffered.
      for (;;) {
        auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::size_t head_len = end + 4;
        std::size_t body_len = 0;
        bool bad_length = false;
        {
          Request peek;
          // Parsed here only to learn the body length; handle() parses the head again. If parsing
          // fails, body_len stays 0, so just the head is consumed and handle() sends the 400.
          if (parse_request(buf.substr(0, end), peek)) {
            if (const std::string* cl = peek.header("Content-Length")) {
              int n = 0;
              if (!parse_int(*cl, n) || n < 0) bad_length = true;
              else body_len = static_cast<std::size_t>(n);
            }
          }
        }
        // An unreadable length costs only the head, and serving goes on with the bytes after it. A
        // readable but too large one ends the connection, since the announced body would otherwise
        // be taken for the next request.
        if (bad_length || head_len + body_len > L.max_rtsp_request) {
          std::string raw = buf.substr(0, head_len);
          buf.erase(0, head_len);
          dev_.record(Service::Rtsp, conn_.id(), raw, "400 bad length");
          reply("RTSP/1.0 400 Bad Request\r\n\r\n");
          if (!bad_length) {
            conn_.finish(200);
            return;
          }
          continue;
        }
        // The body is still on its way, so the head stays in buf. With a 100-byte head and a
        // Content-Length of 20, nothing is taken out until 120 bytes are there.
        if (buf.size() < head_len + body_len) break;
        std::string raw = buf.substr(0, head_len + body_len);
        buf.erase(0, head_len + body_len);
        // raw begins where buf began, so end still marks the end of its head after the erase.
        if (!handle(raw, end)) return;
      }
      // Only a head still lacking its blank line can exceed the limit here; a request waiting for
      // its body has already passed the size test above.
      if (buf.size() > L.max_rtsp_request) {
        dev_.record(Service::Rtsp, conn_.id(), buf, "400 request too long");
        reply("RTSP/1.0 400 Bad Request\r\n\r\n");
        conn_.finish(200);
        return;
      }
      long r = conn_.read_some(chunk, sizeof chunk, L.rtsp_idle_timeout_ms);
      if (r <= 0) {
        if (!buf.empty()) dev_.record(Service::Rtsp, conn_.id(), buf, "incomplete request");
        return;
      }
      buf.append(chunk, static_cast<std::size_t>(r));
    }
  }

 private:
  // Handles one request; false when the connection is to end.
  bool handle(const std::string& raw, std::size_t head_end) {
    Request req;
    // Tested before parsing, so even a malformed request stays unanswered. Returning true keeps
    // the connection open.
    if (dev_.has_fault("rtsp-no-answer")) {
      dev_.record(Service::Rtsp, conn_.id(), raw, "no answer (fault)");
      return true;
    }
    if (!parse_request(raw.substr(0, head_end), req)) {
      dev_.record(Service::Rtsp, conn_.id(), raw, "400");
      reply("RTSP/1.0 400 Bad Request\r\n\r\n");
      return true;
    }
    const std::string* cseq = req.header("CSeq");
    if (!cseq) {
      dev_.record(Service::Rtsp, conn_.id(), raw, req.method + " 400 no CSeq");
      reply("RTSP/1.0 400 Bad Request\r\n\r\n");
      return true;
    }
    // Must be set before any respond(), which echoes it; otherwise the reply would carry the
    // previous request's number. The refusals above go directly to reply() for that reason.
    cseq_ = *cseq;
    if (!req.commands.empty() && req.method != "EXT_CMD") {
      respond(raw, req, 400, "Bad Request");
      return true;
    }
    if (req.method == "OPTIONS") {
      respond(raw, req, 200, "OK", "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, EXT_CMD\r\n");
    } else if (req.method == "DESCRIBE") {
      describe(raw, req);
    } else if (req.method == "SETUP") {
      setup(raw, req);
    } else if (req.method == "TEARDOWN") {
      if (!authenticated_) return unauthorized(raw, req);
      // Login and session id survive a TEARDOWN, so a later SETUP on this connection answers with
      // the same id.
      setup_ = false;
      respond(raw, req, 200, "OK");
    } else if (req.method == "EXT_CMD") {
      // The one branch that can yield false, because an accepted reboot has to end run().
      return ext_cmd(raw, req);
    } else {
      respond(raw, req, 501, "Not Implemented");
    }
    return true;
  }

  // A DESCRIBE without credentials gets a 401 carrying nonce_, and the client repeats it with an
  // Authorization header. Once that succeeds, later ones skip the check. The rtsp-refuse-login
  // fault turns away even a correct digest.
  void describe(const std::string& raw, const Request& req) {
    bool challenge = !dev_.has_fault("rtsp-no-challenge");
    if (challenge && !authenticated_) {
      const std::string* auth = req.header("Authorization");
      if (!auth || dev_.has_fault("rtsp-refuse-login") || !check_digest(*auth, req)) {
        unauthorized(raw, req);
        return;
      }
      authenticated_ = true;
    }
    // Under rtsp-no-challenge the block above is skipped, and this assignment is what lets SETUP
    // and EXT_CMD through afterwards.
    authenticated_ = true;
    std::string sdp = make_sdp();
    std::string head = "Content-Base: rtsp://" + dev_.cfg.bind + ":" + std::to_string(conn_port()) +
                       "/\r\nContent-Type: application/sdp\r\n";
    respond(raw, req, 200, "OK", head, sdp);
  }

  // The result is true in every case, so bool handlers can return it directly and the connection
  // stays open for another try with the same nonce.
  bool unauthorized(const std::string& raw, const Request& req) {
    respond(raw, req, 401, "Unauthorized",
            "WWW-Authenticate: Digest realm=\"" + dev_.cfg.realm + "\", nonce=\"" + nonce_ + "\"\r\n");
    return true;
  }

  // Recomputes the response from the configured account. A missing parameter stays empty, a
  // repeated one keeps its last value, and unknown names are ignored. The uri must equal the one
  // in the request line character for character.
  bool check_digest(const std::string& value, const Request& req) {
    if (value.rfind("Digest ", 0) != 0) return false;
    std::vector<Item> items;
    if (!parse_items(std::string_view(value).substr(7), items)) return false;
    std::string user, realm, nonce, uri, response, qop, nc, cnonce;
    for (const auto& it : items) {
      std::string k = lower(it.key);
      if (k == "username") user = it.value;
      else if (k == "realm") realm = it.value;
      else if (k == "nonce") nonce = it.value;
      else if (k == "uri") uri = it.value;
      else if (k == "response") response = lower(it.value);
      else if (k == "qop") qop = it.value;
      else if (k == "nc") nc = it.value;
      else if (k == "cnonce") cnonce = it.value;
    }
    const Account& acc = dev_.cfg.rtsp_account;
    if (user != acc.user || realm != dev_.cfg.realm || nonce != nonce_ || uri != req.uri) return false;
    std::string ha1 = md5_hex(acc.user + ":" + dev_.cfg.realm + ":" + acc.password);
    std::string ha2 = md5_hex(req.method + ":" + uri);
    // With a qop, the values nc, cnonce and qop enter the hash exactly as the client sent them;
    // without one, only the nonce stands between the two inner hashes.
    std::string expect = qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                                     : md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    return expect == response;
  }

  // The control names must agree with those setup() accepts; the event-track fault removes track3
  // in both places.
  std::string make_sdp() const {
    const std::string& a = dev_.cfg.bind;
    std::string s = "v=0\r\no=- 1 1 IN IP4 " + a +
                    "\r\ns=Device stream\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
                    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n";
    if (!dev_.has_fault("rtsp-no-event-track"))
      s += "m=application 0 RTP/AVP 107\r\na=rtpmap:107 EVENT-ZEP/90000\r\na=control:track3\r\n";
    return s;
  }

  void setup(const std::string& raw, const Request& req) {
    if (!authenticated_) {
      unauthorized(raw, req);
      return;
    }
    std::string track = req.uri;
    auto slash = track.rfind('/');
    if (slash != std::string::npos) track = track.substr(slash + 1);
    bool known =
        track == "track1" || track == "track2" || (track == "track3" && !dev_.has_fault("rtsp-no-event-track"));
    if (!known) {
      respond(raw, req, 404, "Not Found");
      return;
    }
    // Made once per connection, so SETUPs of further tracks share the id.
    if (session_.empty()) session_ = random_hex(4);
    setup_ = true;
    // respond() leaves out its own Session line for SETUP, because this one with the timeout would
    // otherwise appear twice.
    std::string extra = "Session: " + session_ + ";timeout=60\r\n";
    if (const std::string* t = req.header("Transport")) extra += "Transport: " + *t + "\r\n";
    respond(raw, req, 200, "OK", extra);
  }

  bool ext_cmd(const std::string& raw, const Request& req) {
    if (!authenticated_) return unauthorized(raw, req);
    const std::string* count = req.header("CmdCount");
    int n = 0;
    // The announced count must equal the command lines found and be at least 1: CmdCount: 3 with
    // two lines gets a 400.
    if (!count || !parse_int(*count, n) || n != static_cast<int>(req.commands.size()) || n == 0) {
      respond(raw, req, 400, "Bad Request");
      return true;
    }
    // Check every command first, so that a request with one bad command changes nothing.
    struct Change {
      std::string group;
      std::vector<Item> items;
    };
    std::vector<Change> sets;
    std::string body;
    bool reboot = false;
    // GETs are answered in this pass, before any SET takes effect: a SET DDNS enable=1 followed by
    // a GET DDNS enable in the same request reports the old value. The body therefore holds all
    // GET answers first, then the SET results.
    for (const auto& line : req.commands) {
      // One letter decides, since parse_request admits only lines starting with "GET " or "SET ".
      // After that prefix, "DDNS enable, address" splits into group "DDNS" and args "enable,
      // address".
      bool is_get = line[0] == 'G';
      std::string rest = line.substr(4);
      auto sp = rest.find(' ');
      std::string group = rest.substr(0, sp);
      std::string args = sp == std::string::npos ? "" : rest.substr(sp + 1);
      if (is_get) {
        std::string text;
        if (!get_group(group, args, text)) {
          respond(raw, req, 451, "Parameter Not Understood");
          return true;
        }
        body += text;
        continue;
      }
      // Tested per SET line, so a request made up of GETs needs no SETUP even when the setting is
      // on.
      if (dev_.cfg.require_setup_for_set && !setup_) {
        respond(raw, req, 454, "Session Not Found");
        return true;
      }
      Change c{group, {}};
      if (!parse_items(args, c.items)) {
        respond(raw, req, 400, "Bad Request");
        return true;
      }
      if (!check_set(c.group, c.items)) {
        respond(raw, req, 451, "Parameter Not Understood");
        return true;
      }
      sets.push_back(std::move(c));
    }
    for (const auto& c : sets) {
      if (apply_set(c.group, c.items)) reboot = true;
      body += c.group + " result.s=\"ok\",\r\n";
    }
    respond(raw, req, 200, "OK", "CmdCount: " + std::to_string(n) + "\r\nContent-Type: text/parameters\r\n", body);
    // The order matters: the reply is sent and the connection finished before the reboot is
    // requested, so the client gets its answer. Returning false then keeps run() from serving
    // anything still buffered.
    if (reboot) {
      conn_.finish(200);
      dev_.request_reboot();
      return false;
    }
    return true;
  }

  bool get_group(const std::string& group, const std::string& args, std::string& out) {
    std::vector<std::string> wanted;
    std::size_t p = 0;
    while (p < args.size()) {
      auto c = args.find(',', p);
      if (c == std::string::npos) c = args.size();
      std::string k(text::trim(std::string_view(args).substr(p, c - p)));
      if (!k.empty()) wanted.push_back(k);
      p = c + 1;
    }
    std::vector<std::string> omit;
    // An empty fault value stands for http_port; otherwise it is a comma-separated list. Omission
    // wins over asking, so a key named in both is left out.
    if (auto f = dev_.fault("rtsp-get-omit")) {
      std::string v = f->empty() ? "http_port" : *f;
      std::size_t q = 0;
      while (q < v.size()) {
        auto c = v.find(',', q);
        if (c == std::string::npos) c = v.size();
        omit.emplace_back(text::trim(std::string_view(v).substr(q, c - q)));
        q = c + 1;
      }
    }
    std::vector<std::pair<std::string, std::string>> items;  // "key.t", formatted value
    auto quote = [](const std::string& s) { return "\"" + s + "\""; };
    if (group == "DDNS") {
      DdnsState d = dev_.ddns();
      items = {{"enable.i", std::to_string(d.enable)},
               {"server_type.s", quote(d.server_type)},
               {"address.s", quote(d.address)},
               {"user_id.s", quote(d.user_id)},
               {"update_time.i", std::to_string(d.update_time)},
               {"dns_name.s", quote(d.dns_name)},
               {"ip_type.s", quote(d.ip_type)}};
    } else if (group == "NETWORK") {
      // Read from dev_.ports, whereas SET NETWORK writes the port settings in dev_.state, so
      // apply_set() does not itself change what is reported here.
      items = {{"http_port.i", std::to_string(dev_.ports[static_cast<int>(Service::Http)].load())},
               {"rtsp_port.i", std::to_string(dev_.ports[static_cast<int>(Service::Rtsp)].load())},
               {"mac.s", quote(dev_.cfg.mac)}};
    } else {
      return false;
    }
    out = group;
    for (const auto& [k, v] : items) {
      // Relies on every key above ending in a dot and one letter: "http_port.i" becomes
      // "http_port". Requested names are compared without a type, and one that matches nothing is
      // dropped without failing the GET.
      std::string base = k.substr(0, k.size() - 2);
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), base) == wanted.end()) continue;
      if (std::find(omit.begin(), omit.end(), base) != omit.end()) continue;
      out += " " + k + "=" + v + ",";
    }
    out += "\r\n";
    return true;
  }

  // Guards apply_set(), which calls std::stoi unchecked: a numeric key added there needs its test
  // here, or a text value would throw. v is only scratch space.
  bool check_set(const std::string& group, const std::vector<Item>& items) {
    for (const auto& it : items) {
      std::string key;
      char type;
      split_type(it.key, key, type);
      if (type != 0 && type != 'i' && type != 's') return false;
      int v;
      if (group == "DDNS") {
        static const char* texts[] = {"server_type", "address", "user_id", "user_pw", "dns_name", "ip_type"};
        bool text = std::find_if(std::begin(texts), std::end(texts), [&](const char* t) { return key == t; }) !=
                    std::end(texts);
        bool number = key == "enable" || key == "update_time";
        if (!text && !number) return false;
        if (number && !parse_int(it.value, v)) return false;
      } else if (group == "NETWORK") {
        if ((key != "rtsp_port" && key != "http_port") || !parse_port(it.value, v)) return false;
      } else if (group == "CMD_REBOOT") {
        if (key != "reboot" || !parse_int(it.value, v)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Applies a checked SET; true when it asks for a reboot.
  bool apply_set(const std::string& group, const std::vector<Item>& items) {
    bool reboot = false;
    std::lock_guard<std::mutex> lock(dev_.mu);
    for (const auto& it : items) {
      std::string key;
      char type;
      split_type(it.key, key, type);
      DdnsState& d = dev_.state.ddns;
      if (group == "DDNS") {
        if (key == "enable") d.enable = std::stoi(it.value);
        else if (key == "update_time") d.update_time = std::stoi(it.value);
        else if (key == "server_type") d.server_type = it.value;
        else if (key == "address") d.address = it.value;
        else if (key == "user_id") d.user_id = it.value;
        else if (key == "user_pw") d.user_pw = it.value;
        else if (key == "dns_name") d.dns_name = it.value;
        else if (key == "ip_type") d.ip_type = it.value;
      } else if (group == "NETWORK") {
        if (key == "rtsp_port") dev_.state.rtsp_port_setting = std::stoi(it.value);
        else dev_.state.http_port_setting = std::stoi(it.value);
      } else if (group == "CMD_REBOOT") {
        // Numbers other than 1 are accepted but ask for nothing, and within a line the last item
        // decides: reboot=1, reboot=0 does not reboot.
        reboot = std::stoi(it.value) == 1;
      }
    }
    dev_.bump();
    return reboot;
  }

  int conn_port() const { return dev_.ports[static_cast<int>(Service::Rtsp)].load(); }

  void respond(const std::string& raw, const Request& req, int code, const char* reason,
               const std::string& headers = "", const std::string& body = "") {
    std::string r = "RTSP/1.0 " + std::to_string(code) + " " + reason + "\r\nCSeq: " + cseq_ + "\r\n";
    // The Session line appears only between a SETUP and its TEARDOWN.
    if (setup_ && !session_.empty() && req.method != "SETUP") r += "Session: " + session_ + "\r\n";
    r += headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    r += body;
    // Recorded before sending, so the entry exists even if the send fails.
    dev_.record(Service::Rtsp, conn_.id(), raw, req.method + " " + std::to_string(code));
    reply(r);
  }

  // Under the fault a 75-byte reply goes out as 37 bytes, a pause, then 38. The size test keeps
  // both parts non-empty, and a failed send or pause drops the rest.
  void reply(const std::string& r) {
    if (dev_.has_fault("rtsp-split-reply") && r.size() > 1) {
      std::size_t half = r.size() / 2;
      if (!conn_.send_all(r.data(), half)) return;
      if (!conn_.pause(dev_.cfg.limits.fault_pause_ms)) return;
      conn_.send_all(r.data() + half, r.size() - half);
      return;
    }
    conn_.send_all(r);
  }

  DeviceSim::Impl& dev_;
  Conn& conn_;
  // Fixed for the connection's lifetime, so a digest computed over another connection's nonce
  // fails here.
  std::string nonce_;
  std::string cseq_;
  std::string session_;
  bool authenticated_ = false;
  bool setup_ = false;
};

}  // namespace

void rtsp_session(DeviceSim::Impl& dev, Conn& conn) {
  Session s(dev, conn);
  s.run();
}

}  // namespace devsim
