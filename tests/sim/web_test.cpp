// The simulated device's web server with CGI, driven by hand-written HTTP requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include <devsim/device_sim.h>
#include "tests/sim/test_client.h"

using devsim::Service;
using simtest::Client;
using simtest::md5_hex;
using simtest::sha256_hex;

namespace {

// A status of 0 means that no usable reply came back.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends one request on a connection of its own and splits the reply at the first blank line.
// "Connection: close" asks the server to end the connection, so recv_all() can read up to that
// end. `auth` is the whole header value, scheme included; when empty, no Authorization header is
// sent.
Reply get(const devsim::DeviceSim& dev, const std::string& target, const std::string& auth = "",
          const std::string& method = "GET") {
  Client c(dev.address(), dev.port(Service::Http));
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + dev.address() + "\r\nConnection: close\r\n";
  if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
  if (method == "POST") req += "Content-Length: 0\r\n";
  req += "\r\n";
  Reply r;
  if (!c.send(req)) return r;
  std::string all = c.recv_all();
  auto end = all.find("\r\n\r\n");
  // Twelve bytes reach just past the status code: in "HTTP/1.1 200" the code starts at offset 9.
  if (all.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(all.substr(9, 3));
  r.head = all.substr(0, end);
  r.body = all.substr(end + 4);
  return r;
}

// Makes a Basic header value by encoding "user:password" in base64. The 11 bytes of "admin:admin"
// form three full groups and one of two bytes, so 16 characters with a single '=' at the end.
std::string basic(const std::string& user_pw) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < user_pw.size(); i += 3) {
    // Three bytes are packed into 24 bits and taken out again as four 6-bit indexes. The casts
    // keep bytes above 0x7f from being sign-extended over the other bits.
    unsigned v = static_cast<unsigned char>(user_pw[i]) << 16;
    if (i + 1 < user_pw.size()) v |= static_cast<unsigned char>(user_pw[i + 1]) << 8;
    if (i + 2 < user_pw.size()) v |= static_cast<unsigned char>(user_pw[i + 2]);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    // A last group of one byte ends in "==", one of two bytes in "=".
    out += i + 1 < user_pw.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < user_pw.size() ? t[v & 63] : '=';
  }
  return "Basic " + out;
}

// Asks for a challenge, then answers it (with or without qop) for the given login, with the
// algorithm named (none: MD5 without naming it).
std::string digest(const devsim::DeviceSim& dev, const std::string& target, const std::string& user,
                   const std::string& pw, bool with_qop, const std::string& algorithm = "") {
  // A request without a login, made for the challenge in its 401 reply. The reply needs a name
  // because the matches in `m` point into its head.
  Reply ch = get(dev, target);
  std::smatch m;
  // Takes realm and nonce from the first Digest challenge and ignores the algorithm offered there,
  // so a test can answer with one that was not offered.
  std::regex re("Digest realm=\"([^\"]*)\", qop=\"auth\", nonce=\"([^\"]*)\"");
  // With no challenge the result is empty, and get() then sends no Authorization header at all.
  if (!std::regex_search(ch.head, m, re)) return "";
  std::string realm = m[1], nonce = m[2];
  std::string name = algorithm;
  // Lower case serves only to choose the hash; the header below carries the name as the caller
  // spelled it.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool sha256 = name.rfind("sha-256", 0) == 0;
  auto hash = [sha256](const std::string& text) { return sha256 ? sha256_hex(text) : md5_hex(text); };
  // The method is fixed to GET, so the answer does not fit a POST.
  std::string ha1 = hash(user + ":" + realm + ":" + pw), ha2 = hash("GET:" + target);
  // The session form hashes nonce and cnonce into ha1. The cnonce must be the one sent below, or
  // the server computes another value.
  if (name.find("-sess") != std::string::npos) ha1 = hash(ha1 + ":" + nonce + ":0a4f113b");
  std::string a =
      "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + target + "\", ";
  if (!algorithm.empty()) a += "algorithm=" + algorithm + ", ";
  // With qop the response also covers the request count, the cnonce and the qop itself, so all
  // three are sent along.
  if (with_qop)
    return a + "qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" +
           hash(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2) + "\"";
  // The older form covers only ha1, nonce and ha2, and sends no cnonce.
  return a + "response=\"" + hash(ha1 + ":" + nonce + ":" + ha2) + "\"";
}

// As in the upgrade tests, start() builds the device from `cfg`, so settings have to be changed
// before it is called.
class WebTest : public ::testing::Test {
 protected:
  void start(int type = 2) {
    cfg.type = type;
    cfg.upgrade_port = 0;
    dev = std::make_unique<devsim::DeviceSim>(cfg);
    std::string err;
    ASSERT_TRUE(dev->start(&err)) << err;
  }
  devsim::DeviceSimConfig cfg;
  std::unique_ptr<devsim::DeviceSim> dev;
  const std::string admin = basic("admin:admin");
};

TEST_F(WebTest, LoginsRightAndWrong) {
  start();
  const std::string t = "/cgi-bin/param.cgi?action=type";
  Reply none = get(*dev, t);
  EXPECT_EQ(none.status, 401);
  EXPECT_NE(none.head.find("WWW-Authenticate: Digest realm=\"DeviceSim\", qop=\"auth\""), std::string::npos);
  EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm=\"DeviceSim\""), std::string::npos);

  EXPECT_EQ(get(*dev, t, admin).body, "type=2\n");
  EXPECT_EQ(get(*dev, t, basic("admin:nimda")).status, 401);
  EXPECT_EQ(get(*dev, t, basic("root:admin")).status, 401);
  // Text that does not decode counts as a failed login, not as a bad request.
  EXPECT_EQ(get(*dev, t, "Basic !!!notbase64").status, 401);

  // digest() runs first and makes its own request for a nonce; the outer get() then sends the
  // answer on a second connection.
  EXPECT_EQ(get(*dev, t, digest(*dev, t, "admin", "admin", true)).body, "type=2\n");
  EXPECT_EQ(get(*dev, t, digest(*dev, t, "admin", "admin", false)).body, "type=2\n");
  EXPECT_EQ(get(*dev, t, digest(*dev, t, "admin", "wrong", true)).status, 401);
  // A made-up nonce, and an answer for another uri.
  std::string forged = digest(*dev, t, "admin", "admin", false);
  forged = std::regex_replace(forged, std::regex("nonce=\"[0-9a-f]+\""), "nonce=\"00112233445566778899aabbccddeeff\"");
  EXPECT_EQ(get(*dev, t, forged).status, 401);
  // A correct answer, but its uri names the list query while the request line asks for `t`.
  std::string other = digest(*dev, "/cgi-bin/param.cgi?action=list&group=*", "admin", "admin", true);
  EXPECT_EQ(get(*dev, t, other).status, 401);
  // An escaped query: the answer is over the target as sent, whatever form the server hands out.
  const std::string escaped = "/cgi-bin/param.cgi?action=get&name=Network.eth0%2Emac";
  EXPECT_EQ(get(*dev, escaped, digest(*dev, escaped, "admin", "admin", true)).status, 200);
  EXPECT_EQ(get(*dev, escaped, digest(*dev, escaped, "admin", "admin", false)).status, 200);

  // The journal holds what came in (each entry is written once the answer has gone out).
  EXPECT_TRUE(dev->wait_for(
      [&] {
        auto j = dev->journal(Service::Http);
        return std::any_of(j.begin(), j.end(), [&](const auto& e) {
          // rfind() with position 0 tests for a prefix. Requests sent without a login match, which
          // are the first one above and those digest() makes.
          return e.note == "GET 401" && e.bytes.rfind("GET " + t + " HTTP/1.1\r\n", 0) == 0 &&
                 e.bytes.find("\r\nAuthorization: ") == std::string::npos;
        });
      },
      std::chrono::seconds(5)));

  dev->set_fault(devsim::fault::kHttpRefuseLogin);
  // The login is right, so the 401 comes from the fault alone.
  EXPECT_EQ(get(*dev, t, admin).status, 401);
}

TEST_F(WebTest, Type2QueriesAndErrors) {
  start(2);
  const std::string p = "/cgi-bin/param.cgi?";
  // Read back from the running device, so the expected texts follow whatever port it has.
  std::string port = std::to_string(dev->port(Service::Update));
  EXPECT_EQ(get(*dev, p + "action=get&name=Network.eth0.mac", admin).body, "Network.eth0.mac=00:1C:63:5A:0E:21\n");
  EXPECT_EQ(get(*dev, p + "action=get&name=Server.Update.function", admin).body, "Server.Update.function=1000, 2000\n");
  Reply list = get(*dev, p + "action=list&group=Server.Update.*", admin);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body,
            "Server.Update.enable=yes\nServer.Update.function=1000, 2000\nServer.Update.port=" + port + "\n");
  EXPECT_NE(list.head.find("Content-Type: text/plain"), std::string::npos);
  // A group without a star names a single parameter; in the next query %2E has to be decoded to a
  // dot before the lookup.
  EXPECT_EQ(get(*dev, p + "action=list&group=Server.Update.port", admin).body, "Server.Update.port=" + port + "\n");
  EXPECT_EQ(get(*dev, p + "action=list&group=Server%2EUpdate%2Eenable", admin).body, "Server.Update.enable=yes\n");

  // A well-formed query for something the device does not have gives 404; a missing argument or an
  // unknown action gives 400. Names are case-sensitive, as "network.eth0.mac" shows.
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"action=get&name=Network.eth0.MACAddress", 404},  // type-1 name on a type-2 device
               {"action=get&name=network.eth0.mac", 404},
               {"action=list&group=Nothing.*", 404},
               {"action=get", 400},
               {"action=list", 400},
               {"action=launch", 400},
               {"", 400}};
  for (const auto& c : cases) EXPECT_EQ(get(*dev, p + c.query, admin).status, c.status) << c.query;
  EXPECT_EQ(get(*dev, "/index.html", admin).status, 404);
  ASSERT_TRUE(dev->wait_for([&] { return dev->journal(Service::Http).size() >= 10; }, std::chrono::seconds(5)));
  auto j = dev->journal(Service::Http);
  EXPECT_TRUE(std::any_of(j.begin(), j.end(), [](const auto& e) {
    return e.note == "GET 404" && e.bytes.rfind("GET /index.html ", 0) == 0;
  }));
  // The login and query are valid, so the method alone causes the 405.
  EXPECT_EQ(get(*dev, p + "action=type", admin, "POST").status, 405);

  dev->set_fault(devsim::fault::kHttpUpdatePort, "4521");
  EXPECT_EQ(get(*dev, p + "action=get&name=Server.Update.port", admin).body, "Server.Update.port=4521\n");
  // The named parameter is left out of the listing, while the request itself still works.
  dev->set_fault(devsim::fault::kHttpOmit, "Server.Update.enable");
  EXPECT_EQ(get(*dev, p + "action=list&group=Server.Update.*", admin).body.find("enable"), std::string::npos);
}

TEST_F(WebTest, Type1Names) {
  cfg.firmware_version = 599;
  start(1);
  const std::string p = "/cgi-bin/param.cgi?";
  EXPECT_EQ(get(*dev, p + "action=type", admin).body, "type=1\n");
  EXPECT_EQ(get(*dev, p + "action=get&name=Network.eth0.MACAddress", admin).body,
            "Network.eth0.MACAddress=00:1C:63:5A:0E:21\n");
  std::string v = get(*dev, p + "action=get&name=Properties.Firmware.Version", admin).body;
  EXPECT_EQ(v, "Properties.Firmware.Version=V3.50.0-599\n");
  // The version number begins at the ninth character of the value.
  EXPECT_EQ(std::atoi(v.substr(std::string("Properties.Firmware.Version=").size() + 8).c_str()), 599);
  // The type-2 test reads this same name successfully; a type-1 device does not know it.
  EXPECT_EQ(get(*dev, p + "action=get&name=Server.Update.port", admin).status, 404);
}

TEST_F(WebTest, ConfiguredUpdatePortAndDigestOnly) {
  // Values unlike the defaults, so the listing below shows that they come from the configuration.
  cfg.update.port = 7001;
  cfg.update.enable = "no";
  cfg.web_auth = "digest";
  start(2);
  const std::string t = "/cgi-bin/param.cgi?action=list&group=Server.Update.*";
  Reply none = get(*dev, t);
  EXPECT_EQ(none.head.find("Basic realm"), std::string::npos);
  // The right login, yet refused, because it comes as Basic and only Digest is offered.
  EXPECT_EQ(get(*dev, t, admin).status, 401);
  Reply r = get(*dev, t, digest(*dev, t, "admin", "admin", true));
  EXPECT_EQ(r.body, "Server.Update.enable=no\nServer.Update.function=1000, 2000\nServer.Update.port=7001\n");
}

// Digest algorithms beside MD5: one challenge each, in the configured order with one nonce; a
// login must name an algorithm that was offered and be computed with it.
TEST_F(WebTest, OfferedDigestAlgorithms) {
  cfg.web_auth = "digest";
  // The order matters: the expression below wants the SHA-256-sess challenge directly before the
  // MD5 one.
  cfg.web_digest = {"SHA-256-sess", "MD5"};
  start(2);
  const std::string t = "/cgi-bin/param.cgi?action=type";
  Reply none = get(*dev, t);
  std::smatch m;
  // An ASSERT, since the two groups compared next are filled only when the expression matches.
  ASSERT_TRUE(std::regex_search(
      none.head, m,
      std::regex("WWW-Authenticate: Digest realm=\"DeviceSim\", qop=\"auth\", nonce=\"([0-9a-f]{32})\", "
                 "algorithm=SHA-256-sess\r\nWWW-Authenticate: Digest realm=\"DeviceSim\", qop=\"auth\", "
                 "nonce=\"([0-9a-f]{32})\", algorithm=MD5")))
      << none.head;
  // The shared nonce is what lets digest() read the first challenge and still answer with the
  // other algorithm.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(none.head.find("Basic"), std::string::npos);

  // Names in a login match in any case, and a login that names no algorithm counts as MD5,
  // accepted here because MD5 is on offer. The session form fails without qop because its ha1
  // needs a cnonce, which that answer does not carry.
  struct Case {
    const char* algorithm;
    bool qop;
    int status;
  } cases[] = {{"SHA-256-sess", true, 200},  {"sha-256-SESS", true, 200}, {"MD5", true, 200}, {"", false, 200},
               {"SHA-256-sess", false, 401},                            // the session form needs qop
               {"SHA-256", true, 401},       {"MD5-sess", true, 401}};  // not offered
  for (const Case& c : cases)
    EXPECT_EQ(get(*dev, t, digest(*dev, t, "admin", "admin", c.qop, c.algorithm)).status, c.status)
        << c.algorithm << (c.qop ? " qop" : "");
  // The algorithm is one on offer, so the password alone causes the refusal.
  EXPECT_EQ(get(*dev, t, digest(*dev, t, "admin", "wrong", true, "SHA-256-sess")).status, 401);
}

// The list is checked in two places: by the JSON parser, which refuses unknown names and an empty
// list, and by start() for a list set directly.
TEST(WebConfig, DigestAlgorithmsAreChecked) {
  devsim::DeviceSimConfig cfg;
  std::string err;
  EXPECT_TRUE(devsim::parse_config_json(R"({"web_digest": ["SHA-256", "MD5-sess"]})", cfg, &err)) << err;
  EXPECT_EQ(cfg.web_digest, (std::vector<std::string>{"SHA-256", "MD5-sess"}));
  EXPECT_FALSE(devsim::parse_config_json(R"({"web_digest": ["SHA-512-256"]})", cfg, &err));
  EXPECT_NE(err.find("SHA-512-256"), std::string::npos) << err;
  EXPECT_FALSE(devsim::parse_config_json(R"({"web_digest": []})", cfg, &err));
  // Set in code rather than read from a file: refused when the device starts.
  cfg.web_digest = {"sha-256"};
  cfg.upgrade_port = -1;
  devsim::DeviceSim dev(cfg);
  EXPECT_FALSE(dev.start(&err));
  EXPECT_NE(err.find("sha-256"), std::string::npos) << err;
}

}  // namespace
