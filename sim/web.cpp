// The device's web server with its one CGI path, /cgi-bin/param.cgi: the device type, one
// parameter, or a list of parameters, answered as key=value lines, behind a digest (MD5 or
// SHA-256, plain or session form) or basic login.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "crypto/crypto.h"
#include "sim/sim_internal.h"
#include "text/text.h"

namespace devsim {

namespace {

constexpr const char* kPath = "/cgi-bin/param.cgi";
constexpr std::size_t kNonceMemory = 256;

using crypto::md5_hex;
using crypto::sha256_hex;
using text::lower;

bool base64_decode(const std::string& in, std::string& out) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  unsigned val = 0;
  int bits = -8;
  std::size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    auto p = chars.find(c);
    if (p == std::string::npos) return false;
    val = (val << 6) | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return pad <= 2;
}

// Parameters of a Digest Authorization header.
std::map<std::string, std::string> digest_params(const std::string& v) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == ',')) ++i;
    auto eq = v.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = lower(v.substr(i, eq - i));
    i = eq + 1;
    std::string val;
    if (i < v.size() && v[i] == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        val += v[i++];
      }
      ++i;
    } else {
      auto c = v.find(',', i);
      if (c == std::string::npos) c = v.size();
      val = v.substr(i, c - i);
      i = c;
    }
    out[key] = val;
  }
  return out;
}

}  // namespace

struct WebServer::State {
  explicit State(DeviceSim::Impl& d) : dev(d) {}
  DeviceSim::Impl& dev;
  httplib::Server server;
  std::thread thread;
  std::atomic<int> port{0};
  // Handlers that must not answer wait here until the server stops.
  std::mutex hold_mu;
  std::condition_variable hold_cv;
  bool stopping = false;
  // Requests of each query seen while http-busy-first is on.
  std::mutex busy_mu;
  std::map<std::string, int> busy_seen;

  std::string new_nonce() {
    std::string n = random_hex(16);
    std::lock_guard<std::mutex> lock(dev.nonce_mu);
    dev.web_nonces.push_back(n);
    while (dev.web_nonces.size() > kNonceMemory) dev.web_nonces.pop_front();
    return n;
  }

  bool known_nonce(const std::string& n) {
    std::lock_guard<std::mutex> lock(dev.nonce_mu);
    return std::find(dev.web_nonces.begin(), dev.web_nonces.end(), n) != dev.web_nonces.end();
  }

  bool authorized(const httplib::Request& req) {
    if (dev.has_fault(fault::kHttpRefuseLogin)) return false;
    std::string auth = req.get_header_value("Authorization");
    const std::string& mode = dev.cfg.web_auth;
    if (auth.rfind("Basic ", 0) == 0 && mode != "digest") {
      std::string plain;
      if (!base64_decode(auth.substr(6), plain)) return false;
      for (const auto& a : dev.cfg.accounts)
        if (plain == a.user + ":" + a.password) return true;
      return false;
    }
    if (auth.rfind("Digest ", 0) == 0 && mode != "basic") {
      auto p = digest_params(auth.substr(7));
      // The HTTP library hands out header values percent-decoded, so the digest's uri is compared
      // in decoded form; the answer itself is computed over the request target as it was sent.
      const std::string target_decoded = httplib::detail::decode_url(req.target, false);
      if (p["realm"] != dev.cfg.realm || httplib::detail::decode_url(p["uri"], false) != target_decoded ||
          !known_nonce(p["nonce"]))
        return false;
      // The algorithm named (MD5 when none is) must be one the device offered.
      const std::string alg = p["algorithm"].empty() ? "md5" : lower(p["algorithm"]);
      if (std::none_of(dev.cfg.web_digest.begin(), dev.cfg.web_digest.end(),
                       [&](const std::string& offered) { return lower(offered) == alg; }))
        return false;
      const bool sha256 = alg.rfind("sha-256", 0) == 0;
      const bool session = alg.size() > 5 && alg.substr(alg.size() - 5) == "-sess";
      auto hash = [sha256](const std::string& text) { return sha256 ? sha256_hex(text) : md5_hex(text); };
      std::string qop = p["qop"];
      if (!qop.empty() && qop != "auth") return false;
      // The session forms take the client nonce into HA1; only qop carries one.
      if (session && qop.empty()) return false;
      for (const auto& a : dev.cfg.accounts) {
        if (p["username"] != a.user) continue;
        std::string ha1 = hash(a.user + ":" + dev.cfg.realm + ":" + a.password);
        if (session) ha1 = hash(ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
        std::string ha2 = hash(req.method + ":" + req.target);
        std::string expect = qop.empty()
                                 ? hash(ha1 + ":" + p["nonce"] + ":" + ha2)
                                 : hash(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
        if (expect == lower(p["response"])) return true;
      }
      return false;
    }
    return false;
  }

  void challenge(httplib::Response& res) {
    const std::string& mode = dev.cfg.web_auth;
    res.status = 401;
    // One Digest challenge per algorithm, in the configured order (the most preferred first),
    // all with the same nonce.
    if (mode != "basic") {
      const std::string nonce = new_nonce();
      for (const std::string& algorithm : dev.cfg.web_digest)
        res.set_header("WWW-Authenticate", "Digest realm=\"" + dev.cfg.realm + "\", qop=\"auth\", nonce=\"" + nonce +
                                               "\", algorithm=" + algorithm);
    }
    if (mode != "digest") res.set_header("WWW-Authenticate", "Basic realm=\"" + dev.cfg.realm + "\"");
    res.set_content("error=unauthorized\n", "text/plain; charset=utf-8");
  }

  std::map<std::string, std::string> parameters() {
    const auto& c = dev.cfg;
    std::string http = std::to_string(dev.ports[static_cast<int>(Service::Http)].load());
    std::string rtsp = std::to_string(dev.ports[static_cast<int>(Service::Rtsp)].load());
    std::map<std::string, std::string> m;
    if (c.type == 1) {
      m = {{"Network.eth0.MACAddress", c.mac},
           {"Network.eth0.IPAddress", c.bind},
           {"Network.HTTP.Port", http},
           {"Network.RTSP.Port", rtsp},
           {"Properties.Firmware.Version", dev.version_text()},
           {"Properties.System.Model", "SIM-1000"}};
    } else {
      int update_port = dev.ports[static_cast<int>(Service::Update)].load();
      if (c.update.port >= 0) update_port = c.update.port;
      update_port = dev.fault_int(fault::kHttpUpdatePort, update_port);
      m = {{"Network.eth0.mac", c.mac},
           {"Network.eth0.ip", c.bind},
           {"Network.http.port", http},
           {"Network.rtsp.port", rtsp},
           {"Server.Update.enable", c.update.enable},
           {"Server.Update.port", std::to_string(update_port)},
           {"Server.Update.function", c.update.function},
           {"System.Firmware.version", dev.version_text()},
           {"System.Model", "SIM-2000"}};
    }
    if (auto omit = dev.fault(fault::kHttpOmit)) m.erase(*omit);
    return m;
  }

  // http-busy-first=N: the first N requests of each query (its action and the parameter or
  // group it names) that pass the login are refused as busy; the later ones are answered.
  bool busy(const httplib::Request& req) {
    const int first = dev.fault_int(fault::kHttpBusyFirst, 0);
    if (first <= 0) return false;
    const std::string query =
        req.get_param_value("action") + " " + req.get_param_value("name") + req.get_param_value("group");
    std::lock_guard<std::mutex> lock(busy_mu);
    return ++busy_seen[query] <= first;
  }

  static std::string raw_request(const httplib::Request& req) {
    std::string s = req.method + " " + req.target + " " + req.version + "\r\n";
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      s += k + ": " + v + "\r\n";
    }
    s += "\r\n" + req.body;
    return s;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    auto text = [&](int status, const std::string& body) {
      res.status = status;
      res.set_content(body, "text/plain; charset=utf-8");
    };
    if (dev.has_fault(fault::kHttpNoAnswer)) {
      dev.record(Service::Http, 0, raw_request(req), "no answer (fault)");
      journalled = true;
      std::unique_lock<std::mutex> lock(hold_mu);
      hold_cv.wait_for(lock, std::chrono::minutes(10), [&] { return stopping; });
      text(503, "error=unavailable\n");
      return;
    }
    if (!authorized(req)) {
      challenge(res);
    } else if (req.method != "GET" && req.method != "HEAD") {
      text(405, "error=method not allowed\n");
    } else if (busy(req)) {
      text(503, "error=busy\n");
    } else {
      std::string action = req.get_param_value("action");
      auto params = parameters();
      if (action == "type") {
        text(200, "type=" + std::to_string(dev.cfg.type) + "\n");
      } else if (action == "get" && req.has_param("name")) {
        std::string name = req.get_param_value("name");
        auto it = params.find(name);
        if (it == params.end()) text(404, "error=unknown parameter\n");
        else text(200, it->first + "=" + it->second + "\n");
      } else if (action == "list" && req.has_param("group")) {
        std::string group = req.get_param_value("group");
        bool prefix = !group.empty() && group.back() == '*';
        if (prefix) group.pop_back();
        std::string body;
        for (const auto& [k, v] : params)
          if (prefix ? k.rfind(group, 0) == 0 : k == group) body += k + "=" + v + "\n";
        if (body.empty()) text(404, "error=no matching parameter\n");
        else text(200, body);
      } else {
        text(400, "error=bad request\n");
      }
    }
    // Journalled before the answer goes out, so a client that has its answer finds the entry.
    dev.record(Service::Http, 0, raw_request(req), req.method + " " + std::to_string(res.status));
    journalled = true;
  }

  // Requests the CGI handler did not see (another path, a refused method), once answered.
  void log(const httplib::Request& req, const httplib::Response& res) {
    if (journalled) {
      journalled = false;
      return;
    }
    dev.record(Service::Http, 0, raw_request(req), req.method + " " + std::to_string(res.status));
  }

  static thread_local bool journalled;
};

thread_local bool WebServer::State::journalled = false;

WebServer::WebServer(DeviceSim::Impl& dev) : s_(std::make_unique<State>(dev)) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start(const std::string& addr, int port, std::string* error) {
  State& s = *s_;
  const auto& known = web_digest_algorithms();
  for (const std::string& a : s.dev.cfg.web_digest) {
    if (std::find(known.begin(), known.end(), a) == known.end()) {
      if (error) *error = "unknown web digest algorithm: " + a;
      return false;
    }
  }
  if (s.dev.cfg.web_digest.empty() && s.dev.cfg.web_auth != "basic") {
    if (error) *error = "no web digest algorithm to offer";
    return false;
  }
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.answer(req, res); };
  s.server.Get(kPath, handler);
  s.server.Post(kPath, handler);
  s.server.Put(kPath, handler);
  s.server.Delete(kPath, handler);
  s.server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(res.status == 404 ? "error=not found\n" : "error=bad request\n", "text/plain; charset=utf-8");
    }
  });
  s.server.set_logger([&s](const httplib::Request& req, const httplib::Response& res) { s.log(req, res); });
  s.server.set_payload_max_length(s.dev.cfg.limits.max_rtsp_request);
  s.server.set_read_timeout(std::chrono::milliseconds(s.dev.cfg.limits.io_timeout_ms));
  s.server.set_keep_alive_timeout(2);
  // A reply goes out in more than one write: without this, each small write after the first
  // waits for the client's delayed acknowledgement (some 40 ms per request on loopback).
  s.server.set_tcp_nodelay(true);
  int bound;
  if (port == 0) {
    bound = s.server.bind_to_any_port(addr);
  } else {
    bound = s.server.bind_to_port(addr, port) ? port : -1;
  }
  if (bound <= 0) {
    if (error) *error = "cannot listen on " + addr + ":" + std::to_string(port) + " (http)";
    return false;
  }
  s.port = bound;
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only takes effect once the server runs; wait (bounded) until it does.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s.server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

std::uint16_t WebServer::port() const { return static_cast<std::uint16_t>(s_->port.load()); }

void WebServer::stop() {
  State& s = *s_;
  {
    std::lock_guard<std::mutex> lock(s.hold_mu);
    s.stopping = true;
  }
  s.hold_cv.notify_all();
  if (s.thread.joinable()) {
    s.server.stop();
    s.thread.join();
  }
  s.port = 0;
}

}  // namespace devsim
