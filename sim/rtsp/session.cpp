// The RTSP control port: DESCRIBE with a digest login, SETUP of the event track, and the
// extended command method EXT_CMD with GET and SET command lines. Every reply goes out in one
// send; a request that does not parse gets 400 and the connection stays usable. The session reads
// and answers; the request's form is request.h, the login check login.h, the parameter groups of
// GET and SET parameters.h.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/rtsp/login.h"
#include "sim/rtsp/parameters.h"
#include "sim/rtsp/request.h"
#include "sim/sim_internal.h"

namespace devsim {

namespace {

using rtsp::Item;
using rtsp::parse_int;
using rtsp::parse_request;
using rtsp::Request;

// Serves one connection on its caller's thread: run() cuts requests out of the byte stream,
// handle() picks the method, and respond() journals and sends the answer. Login and setup belong
// to this object, so a new connection starts without either, and a successful DESCRIBE has to come
// before SETUP, TEARDOWN or EXT_CMD.
class Session {
 public:
  // The nonce is drawn once per connection, so the one sent in a 401 is still the one check_digest
  // compares with on the next try.
  Session(DeviceSim::Impl& dev, Conn& conn) : dev_(dev), conn_(conn), nonce_(random_hex(16)) {}

  // Bytes are gathered in buf until a blank line ends a head and the announced body is there too.
  // One read may bring several requests or part of one; the inner loop drains what is whole, and
  // the outer loop reads more.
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
          // This first parse only finds Content-Length. A head that does not parse counts as
          // having no body and is answered with 400 in handle().
          if (parse_request(buf.substr(0, end), peek)) {
            if (const std::string* cl = peek.header("Content-Length")) {
              int n = 0;
              if (!parse_int(*cl, n) || n < 0) bad_length = true;
              else body_len = static_cast<std::size_t>(n);
            }
          }
        }
        // parse_int takes at most 9 characters, so the sum cannot overflow. An unreadable length
        // costs just this head and the connection goes on; a readable but too large one ends the
        // connection, because its body will not be read.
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
        // The body is not complete yet; buf stays as it is and the head is parsed again after the
        // next read.
        if (buf.size() < head_len + body_len) break;
        std::string raw = buf.substr(0, head_len + body_len);
        buf.erase(0, head_len + body_len);
        if (!handle(raw, end)) return;
      }
      // A head still waiting for its body is shorter than the limit by now, so this catches input
      // that grows without a blank line.
      if (buf.size() > L.max_rtsp_request) {
        dev_.record(Service::Rtsp, conn_.id(), buf, "400 request too long");
        reply("RTSP/1.0 400 Bad Request\r\n\r\n");
        conn_.finish(200);
        return;
      }
      long r = conn_.read_some(chunk, sizeof chunk, L.rtsp_idle_timeout_ms);
      // Close, timeout, stop and error all end the session here; leftover bytes are journaled
      // first.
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
    // head_end is the offset of the blank line in raw, so the parser sees the head alone, while
    // the journal gets the body as well.
    Request req;
    if (dev_.has_fault(fault::kRtspNoAnswer)) {
      dev_.record(Service::Rtsp, conn_.id(), raw, "no answer (fault)");
      return true;
    }
    if (!parse_request(raw.substr(0, head_end), req)) {
      dev_.record(Service::Rtsp, conn_.id(), raw, "400");
      reply("RTSP/1.0 400 Bad Request\r\n\r\n");
      return true;
    }
    // Until cseq_ is set, errors go through reply() and not respond(), which would print the CSeq
    // of an earlier request.
    const std::string* cseq = req.header("CSeq");
    if (!cseq) {
      dev_.record(Service::Rtsp, conn_.id(), raw, req.method + " 400 no CSeq");
      reply("RTSP/1.0 400 Bad Request\r\n\r\n");
      return true;
    }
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
      // The session id and the login survive; a later SETUP on this connection hands out the same
      // id again.
      setup_ = false;
      respond(raw, req, 200, "OK");
    } else if (req.method == "EXT_CMD") {
      return ext_cmd(raw, req);
    } else {
      respond(raw, req, 501, "Not Implemented");
    }
    return true;
  }

  // The login sticks to the connection: once authenticated_ is set, no Authorization header is
  // looked at again. With the no-challenge fault, DESCRIBE logs the client in without a check.
  void describe(const std::string& raw, const Request& req) {
    bool challenge = !dev_.has_fault(fault::kRtspNoChallenge);
    if (challenge && !authenticated_) {
      const std::string* auth = req.header("Authorization");
      if (!auth || dev_.has_fault(fault::kRtspRefuseLogin) ||
          !rtsp::check_digest(*auth, req, dev_.cfg.rtsp_account, dev_.cfg.realm, nonce_)) {
        unauthorized(raw, req);
        return;
      }
      authenticated_ = true;
    }
    authenticated_ = true;
    std::string sdp = make_sdp();
    std::string head = "Content-Base: rtsp://" + dev_.cfg.bind + ":" + std::to_string(conn_port()) +
                       "/\r\nContent-Type: application/sdp\r\n";
    respond(raw, req, 200, "OK", head, sdp);
  }

  // Returns true so that a handler can write "return unauthorized(...)" and keep the connection
  // open for another try.
  bool unauthorized(const std::string& raw, const Request& req) {
    respond(raw, req, 401, "Unauthorized", rtsp::challenge_header(dev_.cfg.realm, nonce_));
    return true;
  }

  std::string make_sdp() const {
    const std::string& a = dev_.cfg.bind;
    std::string s = "v=0\r\no=- 1 1 IN IP4 " + a +
                    "\r\ns=Device stream\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
                    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n";
    // setup() tests the same fault, so a track missing from this description also gets 404 there.
    if (!dev_.has_fault(fault::kRtspNoEventTrack))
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
        track == "track1" || track == "track2" || (track == "track3" && !dev_.has_fault(fault::kRtspNoEventTrack));
    if (!known) {
      respond(raw, req, 404, "Not Found");
      return;
    }
    if (session_.empty()) session_ = random_hex(4);
    setup_ = true;
    std::string extra = "Session: " + session_ + ";timeout=60\r\n";
    if (const std::string* t = req.header("Transport")) extra += "Transport: " + *t + "\r\n";
    respond(raw, req, 200, "OK", extra);
  }

  bool ext_cmd(const std::string& raw, const Request& req) {
    if (!authenticated_) return unauthorized(raw, req);
    const std::string* count = req.header("CmdCount");
    int n = 0;
    // CmdCount has to equal the number of command lines read, and zero commands are refused:
    // "CmdCount: 2" with three lines gets 400.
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
    for (const auto& line : req.commands) {
      bool is_get = line[0] == 'G';
      // Drops the four characters "GET " or "SET ". "SET grp a=1" leaves group "grp" and args
      // "a=1"; without a second space the whole rest is the group and args is empty.
      std::string rest = line.substr(4);
      auto sp = rest.find(' ');
      std::string group = rest.substr(0, sp);
      std::string args = sp == std::string::npos ? "" : rest.substr(sp + 1);
      if (is_get) {
        std::string text;
        if (!rtsp::get_group(dev_, group, args, text)) {
          respond(raw, req, 451, "Parameter Not Understood");
          return true;
        }
        // GET text is collected before any SET is applied. A GET listed after a SET in the same
        // request therefore does not show its effect, and GET output stands ahead of the SET
        // results in the body.
        body += text;
        continue;
      }
      if (dev_.cfg.require_setup_for_set && !setup_) {
        respond(raw, req, 454, "Session Not Found");
        return true;
      }
      Change c{group, {}};
      if (!rtsp::parse_items(args, c.items)) {
        respond(raw, req, 400, "Bad Request");
        return true;
      }
      if (!rtsp::check_set(c.group, c.items)) {
        respond(raw, req, 451, "Parameter Not Understood");
        return true;
      }
      sets.push_back(std::move(c));
    }
    // Every command has passed its checks by now, so no error reply can follow a change. One group
    // that asks for a reboot is enough for the whole request.
    for (const auto& c : sets) {
      if (rtsp::apply_set(dev_, c.group, c.items)) reboot = true;
      body += c.group + " result.s=\"ok\",\r\n";
    }
    respond(raw, req, 200, "OK", "CmdCount: " + std::to_string(n) + "\r\nContent-Type: text/parameters\r\n", body);
    if (reboot) {
      // The reply is out and the connection finished before the reboot is asked for, so that the
      // client gets its answer before the services go down.
      conn_.finish(200);
      dev_.request_reboot();
      return false;
    }
    return true;
  }

  int conn_port() const { return dev_.ports[static_cast<int>(Service::Rtsp)].load(); }

  void respond(const std::string& raw, const Request& req, int code, const char* reason,
               const std::string& headers = "", const std::string& body = "") {
    std::string r = "RTSP/1.0 " + std::to_string(code) + " " + reason + "\r\nCSeq: " + cseq_ + "\r\n";
    // SETUP is left out because setup() adds its own Session line with the timeout; otherwise that
    // reply would carry two.
    if (setup_ && !session_.empty() && req.method != "SETUP") r += "Session: " + session_ + "\r\n";
    r += headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    r += body;
    // Journaled before sending, so the entry exists by the time the client can react to the reply.
    dev_.record(Service::Rtsp, conn_.id(), raw, req.method + " " + std::to_string(code));
    reply(r);
  }

  void reply(const std::string& r) {
    // Needs two bytes or more, so that neither half is empty.
    if (dev_.has_fault(fault::kRtspSplitReply) && r.size() > 1) {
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
