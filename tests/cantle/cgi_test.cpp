// The CGI calls against a simulated device's web server on loopback.
#include <gtest/gtest.h>

#include "tests/common/loopback.h"
#include "tests/common/scoped_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cantle.h>
#include <devsim/device_sim.h>

namespace {

using devsim::DeviceSim;
using devsim::DeviceSimConfig;
using devsim::Service;

// Typed int32_t because the calls take their buffer sizes as that type.
constexpr int32_t kBuf = 2048;

// Port 0 lets the system pick a free port, which the tests then ask for with sim.port(); -1 leaves
// a service off. A type-2 device keeps its update service because the tests compare the port it
// reports in Server.Update.port with the real one.
DeviceSimConfig web_only(int type, const std::string& bind = "127.0.0.1") {
  DeviceSimConfig cfg;
  cfg.type = type;
  cfg.bind = bind;
  cfg.rtsp_port = -1;
  cfg.upgrade_port = -1;
  cfg.update_port = type == 2 ? 0 : -1;
  cfg.http_port = 0;
  return cfg;
}

// A simulated device that runs for the length of a test. A fatal assertion cannot be used in a
// constructor, so a failed start is only recorded here, and a test must assert `started` before it
// goes on. The journal grows over all calls made to the same device, so checks on counts or on the
// last login depend on the calls made before them.
class Device {
 public:
  explicit Device(DeviceSimConfig cfg) : sim(std::move(cfg)) {
    std::string err;
    started = sim.start(&err);
    EXPECT_TRUE(started) << err;
  }
  // An empty scheme gives the bare "host:port" form.
  std::string url(const std::string& scheme = "http://", const std::string& path = "") const {
    return scheme + sim.address() + ":" + std::to_string(sim.port(Service::Http)) + path;
  }
  // Request lines the web server received, in order.
  std::vector<std::string> request_lines() const {
    // An entry without a line break is kept whole, since substr takes npos as "to the end".
    std::vector<std::string> out;
    for (const auto& e : sim.journal(Service::Http)) out.push_back(e.bytes.substr(0, e.bytes.find("\r\n")));
    return out;
  }
  // Used as the message of failed checks, to show what the device really received.
  std::string journal_text() const {
    std::string all;
    for (const auto& e : sim.journal(Service::Http)) all += "[" + e.note + "]\n" + e.bytes + "\n";
    return all;
  }
  // Searches the whole request, headers included, so it finds a query such as "action=type" as
  // well as an Authorization line.
  bool any_request_has(const std::string& text) const {
    for (const auto& e : sim.journal(Service::Http))
      if (e.bytes.find(text) != std::string::npos) return true;
    return false;
  }
  // The device may journal a request a moment after its answer has reached the client.
  bool wait_for_request(const std::string& text) const {
    return sim.wait_for([&] { return any_request_has(text); }, std::chrono::seconds(5));
  }
  // Waits for at least `count` requests; a test that needs the exact number must compare the size
  // itself afterwards.
  bool wait_for_requests(std::size_t count) const {
    return sim.wait_for([&] { return sim.journal(Service::Http).size() >= count; }, std::chrono::seconds(5));
  }
  // The algorithm named in the digest login of the last request that carried one (quotes
  // taken off), or "" when there is none.
  std::string login_algorithm() const {
    const auto entries = sim.journal(Service::Http);
    // Walks from the newest entry back, so requests without a login that came later are skipped.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const std::size_t login = e->bytes.find("Authorization: Digest ");
      if (login == std::string::npos) continue;
      const std::size_t line_end = e->bytes.find("\r\n", login);
      const std::string line = e->bytes.substr(login, line_end - login);
      const std::size_t at = line.find("algorithm=");
      if (at == std::string::npos) return "";
      // "algorithm=" is 10 characters long. When no comma follows, find gives npos and the length
      // stays huge, so substr takes the rest of the line.
      std::string value = line.substr(at + 10, line.find(',', at) - at - 10);
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      return value;
    }
    return "";
  }
  // Nothing reached the device before: one good call, once journalled, is all it has seen.
  void expect_only_a_marker_call_reached_it() const {
    // The password is wrong on purpose: the call must fail with a login error, which also proves
    // that the device is up and answering. Waiting for this known request gives an earlier,
    // unwanted one time to show in the journal, where looking at once could find it empty too
    // soon.
    EXPECT_EQ(CGI1_CheckDeviceType(url().c_str(), "admin", "marker"), CANTLE_E_LOGIN);
    ASSERT_TRUE(wait_for_request("action=type")) << journal_text();
    const auto entries = sim.journal(Service::Http);
    ASSERT_GE(entries.size(), 1u);
    // rfind with position 0 tests for a prefix, so a request for another script or with another
    // query fails here.
    for (const auto& e : entries)
      EXPECT_EQ(e.bytes.rfind("GET /cgi-bin/param.cgi?action=type HTTP/1.1\r\n", 0), 0u) << e.bytes;
  }
  // Public, because tests read its ports, address and journal directly.
  DeviceSim sim;
  bool started = false;
};

// The four network calls, each reduced to (url, id, password) -> result.
struct Call {
  const char* name;
  std::function<int32_t(const std::string&, const char*, const char*)> run;
};

// The table serves tests that expect the same failure from each call. Success is not uniform:
// CheckDeviceType gives the device type, the others CANTLE_OK. The answers go into local buffers
// and are dropped, so only the result code can be compared.
std::vector<Call> calls_for_type2() {
  return {
      {"CheckDeviceType",
       [](const std::string& u, const char* id, const char* pw) { return CGI1_CheckDeviceType(u.c_str(), id, pw); }},
      {"GetParamOne",
       [](const std::string& u, const char* id, const char* pw) {
         char buf[kBuf];
         return CGI1_GetParamOne(u.c_str(), id, pw, "Network.eth0.mac", buf, kBuf);
       }},
      {"GetParamKwcOne",
       [](const std::string& u, const char* id, const char* pw) {
         char buf[kBuf];
         return CGI1_GetParamKwcOne(u.c_str(), id, pw, "Network.eth0.mac", buf, kBuf);
       }},
      {"GetParamKwc",
       [](const std::string& u, const char* id, const char* pw) {
         char buf[kBuf];
         return CGI1_GetParamKwc(u.c_str(), id, pw, "action=list&group=Server.Update.*", buf, kBuf);
       }},
  };
}

// ---------------------------------------------------------------------------------------------
// Right login, each call

TEST(CantleSim, Type2DeviceAnswersEveryCall) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  // On success this call returns the type number itself, not CANTLE_OK.
  EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), 2);

  char buf[kBuf];
  ASSERT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, kBuf), CANTLE_OK);
  EXPECT_STREQ(buf, "00:1C:63:5A:0E:21");
  ASSERT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Server.Update.function", buf, kBuf), CANTLE_OK);
  EXPECT_STREQ(buf, "1000, 2000");

  ASSERT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Server.Update.*", buf, kBuf), CANTLE_OK);
  // The update port is chosen at start, so the expected text is built from the running device.
  // Comparing the whole text also fixes the order of the lines and the line break after the last
  // one.
  const std::string expected =
      "Server.Update.enable=yes\nServer.Update.function=1000, 2000\n"
      "Server.Update.port=" +
      std::to_string(dev.sim.port(Service::Update)) + "\n";
  EXPECT_EQ(std::string(buf), expected);
  char value[1024];
  // GetKeyword takes no URL: it searches the list already in `buf`, so it must follow the
  // GetParamKwc call that filled it.
  ASSERT_EQ(CGI1_GetKeyword(buf, "Server.Update.enable", value, sizeof value), CANTLE_OK);
  EXPECT_STREQ(value, "yes");
  ASSERT_EQ(CGI1_GetKeyword(buf, "Server.Update.port", value, sizeof value), CANTLE_OK);
  EXPECT_EQ(std::atoi(value), dev.sim.port(Service::Update));
}

TEST(CantleSim, Type1DeviceAnswersEveryCall) {
  Device dev(web_only(1));
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), 1);
  char buf[kBuf];
  // The MAC address is the same as on the type-2 device, but it is asked for with the other call
  // and under another name.
  ASSERT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "Network.eth0.MACAddress", buf, kBuf), CANTLE_OK);
  EXPECT_STREQ(buf, "00:1C:63:5A:0E:21");
  ASSERT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "Properties.Firmware.Version", buf, kBuf), CANTLE_OK);
  EXPECT_STREQ(buf, "V3.50.0-620");
  // A type-1 device has no type-2 names.
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, kBuf), CANTLE_E_NOT_FOUND);
}

TEST(CantleSim, AnotherAccountOfTheDeviceIsAccepted) {
  DeviceSimConfig cfg = web_only(2);
  // These characters are awkward in a login. The quote and the backslash need escaping inside a
  // quoted digest field, and a colon in the user name would split a Basic "user:password" pair in
  // the wrong place, so this account relies on the digest login.
  cfg.accounts = {{"admin", "admin"}, {"operator:1", "p@ss w:rd\"\\"}};
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "operator:1", "p@ss w:rd\"\\"), 2);
}

// ---------------------------------------------------------------------------------------------
// Logins: digest, basic, refusals

TEST(CantleSim, DigestOnlyDeviceGetsADigestLogin) {
  DeviceSimConfig cfg = web_only(2);
  cfg.web_auth = "digest";
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), 2);
  // Wait for the digest login before looking for a Basic one: a journal read too early could hold
  // no login at all, and the second check would pass without proving anything.
  EXPECT_TRUE(dev.wait_for_request("Authorization: Digest ")) << dev.journal_text();
  EXPECT_FALSE(dev.any_request_has("Authorization: Basic ")) << dev.journal_text();
}

TEST(CantleSim, BasicOnlyDeviceGetsABasicLogin) {
  DeviceSimConfig cfg = web_only(2);
  cfg.web_auth = "basic";
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), 2);
  EXPECT_TRUE(dev.wait_for_request("Authorization: Basic ")) << dev.journal_text();
}

TEST(CantleSim, DigestIsPreferredWhenBothAreOffered) {
  // The default configuration offers both schemes, so the choice is left to the client.
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), 2);
  EXPECT_TRUE(dev.wait_for_request("Authorization: Digest ")) << dev.journal_text();
  EXPECT_FALSE(dev.any_request_has("Authorization: Basic ")) << dev.journal_text();
}

// The password goes out only in answer to a challenge that offers a scheme the setting allows:
// never with the first request, never as Basic to a device that asks for Digest.
TEST(CantleSim, AuthSettingLimitsTheSchemes) {
  struct Case {
    const char* device;   // web_auth of the device
    const char* setting;  // CANTLE_AUTH
    int32_t result;
    const char* sent;  // the login that reaches the device, or nullptr for none
  } cases[] = {
      {"digest", "basic", CANTLE_E_LOGIN, nullptr},   {"digest", "digest", 2, "Authorization: Digest "},
      {"basic", "basic", 2, "Authorization: Basic "}, {"basic", "digest", CANTLE_E_LOGIN, nullptr},
      {"any", "basic", 2, "Authorization: Basic "},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("device ") + c.device + ", CANTLE_AUTH=" + c.setting;
    DeviceSimConfig cfg = web_only(2);
    cfg.web_auth = c.device;
    Device dev(cfg);
    ASSERT_TRUE(dev.started);
    // Lives for one pass of the loop, so each case runs with its own setting.
    ScopedEnv env("CANTLE_AUTH", c.setting);
    EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), c.result) << name;
    // An allowed scheme takes two requests: one without a login, answered by a challenge, then one
    // with it. For a "digest" device and the setting "basic" the client stops after the challenge,
    // so one request is all there is to wait for.
    ASSERT_TRUE(dev.wait_for_requests(c.sent ? 2 : 1)) << name << "\n" << dev.journal_text();
    const auto requests = dev.sim.journal(Service::Http);
    EXPECT_EQ(requests.front().bytes.find("Authorization:"), std::string::npos)
        << name << ": a login in the first request\n"
        << dev.journal_text();
    if (c.sent) {
      // The wait above is met by two or more, so a needless third request is caught here.
      EXPECT_EQ(requests.size(), 2u) << name << "\n" << dev.journal_text();
      EXPECT_NE(requests.back().bytes.find(c.sent), std::string::npos) << name << "\n" << dev.journal_text();
    } else {
      EXPECT_FALSE(dev.any_request_has("Authorization:")) << name << "\n" << dev.journal_text();
    }
  }
}

// Devices that offer other digest algorithms than MD5, one challenge each in the order the device
// prefers them: the client answers the first it supports, and a wrong password is still refused.
TEST(CantleSim, DigestAlgorithmsTheDeviceOffers) {
  struct Case {
    std::vector<std::string> offered;
    const char* answered;
  } cases[] = {
      {{"SHA-256"}, "SHA-256"},        {{"SHA-256-sess"}, "SHA-256-sess"}, {{"MD5-sess"}, "MD5-sess"},
      {{"SHA-256", "MD5"}, "SHA-256"}, {{"MD5", "SHA-256"}, "MD5"},
  };
  for (const Case& c : cases) {
    DeviceSimConfig cfg = web_only(2);
    cfg.web_auth = "digest";
    cfg.web_digest = c.offered;
    Device dev(cfg);
    ASSERT_TRUE(dev.started);
    EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), 2) << c.answered;
    // The second request carries the login, so it must be in the journal before login_algorithm
    // reads it. The wrong password comes afterwards because that call adds a login of its own, and
    // login_algorithm looks at the last one.
    ASSERT_TRUE(dev.wait_for_requests(2)) << dev.journal_text();
    EXPECT_EQ(dev.login_algorithm(), c.answered) << dev.journal_text();
    EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "wrong"), CANTLE_E_LOGIN) << c.answered;
  }
}

// Three modes, four calls and four bad logins make 48 calls, with one device for each mode. A
// wrong password and an unknown user must give the same result.
TEST(CantleSim, RefusedLoginGives46OnEveryCall) {
  for (const char* mode : {"any", "digest", "basic"}) {
    DeviceSimConfig cfg = web_only(2);
    cfg.web_auth = mode;
    Device dev(cfg);
    ASSERT_TRUE(dev.started);
    for (const Call& call : calls_for_type2()) {
      EXPECT_EQ(call.run(dev.url(), "admin", "wrong"), CANTLE_E_LOGIN) << mode << " " << call.name;
      EXPECT_EQ(call.run(dev.url(), "nobody", "admin"), CANTLE_E_LOGIN) << mode << " " << call.name;
      EXPECT_EQ(call.run(dev.url(), "", ""), CANTLE_E_LOGIN) << mode << " " << call.name;
      // A null user name and password count as a refused login, not as a bad argument; a null URL,
      // by contrast, gives CANTLE_E_ARGUMENT.
      EXPECT_EQ(call.run(dev.url(), nullptr, nullptr), CANTLE_E_LOGIN) << mode << " " << call.name;
    }
  }
}

TEST(CantleSim, DeviceThatRefusesEveryLoginGives46) {
  DeviceSimConfig cfg = web_only(2);
  // The login sent is the right one and the device still turns it down. The call has to end with
  // the login error and not go on answering challenges.
  cfg.faults[devsim::fault::kHttpRefuseLogin] = "";
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), CANTLE_E_LOGIN);
}

// A password outside ASCII (UTF-8, as the device keeps it) reaches the digest and the Basic
// answer byte for byte. So do a user name and a realm outside ASCII with libcurl; WinHTTP turns
// the bytes of a header into text and back with code pages of its own (under wine: the realm read
// as Windows-1252, the Authorization line written as UTF-8), so cantle.dll cannot carry them
// byte for byte and a device with such a realm or user name refuses its digest login.
TEST(CantleSim, PasswordOutsideAscii) {
  // The device computes its digest from these same bytes, so a conversion to another encoding on
  // the way would change the client's answer and the login would be refused.
  const std::string password =
      "\xeb\xb9\x84\xeb\xb0\x80\xeb\xb2\x88\xed\x98\xb8 \xc3\xa9\xc2\x80";  // "비밀번호 é", U+0080
  struct Case {
    const char* auth;
    const char* digest;
    std::string user;
    std::string realm;
  };
  // On Windows these three cases are the whole test, with only the password outside ASCII;
  // elsewhere three more follow.
  std::vector<Case> cases = {{"digest", "MD5", "admin", "DeviceSim"},
                             {"digest", "SHA-256", "admin", "DeviceSim"},
                             {"basic", "MD5", "admin", "DeviceSim"}};
#ifndef _WIN32
  const std::string user = "\xea\xb4\x80\xeb\xa6\xac\xec\x9e\x90";        // "관리자"
  const std::string realm = "\xec\x9e\xa5\xec\xb9\x98 \xc2\x80\xc2\x9f";  // "장치", U+0080, U+009F
  cases.push_back({"digest", "MD5", user, realm});
  cases.push_back({"digest", "SHA-256", user, realm});
  cases.push_back({"basic", "MD5", user, realm});
#endif
  for (const Case& c : cases) {
    const std::string name = std::string(c.auth) + " " + c.digest + " " + c.user;
    DeviceSimConfig cfg = web_only(2);
    cfg.web_auth = c.auth;
    cfg.web_digest = {c.digest};
    cfg.realm = c.realm;
    // Replaces the default accounts, so this user is the only one the device knows.
    cfg.accounts = {{c.user, password}};
    Device dev(cfg);
    ASSERT_TRUE(dev.started);
    EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), c.user.c_str(), password.c_str()), 2) << name << "\n"
                                                                                            << dev.journal_text();
    // Shows that the device really compares the password and does not let everyone in.
    EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), c.user.c_str(), "wrong"), CANTLE_E_LOGIN) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Unreachable devices and time-outs

TEST(CantleSim, PortWhereNothingListensGives41OnEveryCall) {
  // No device is started: the test needs a port that refuses the connection.
  const std::string url = "http://127.0.0.1:" + std::to_string(loopback::closed_port());
  for (const Call& call : calls_for_type2())
    EXPECT_EQ(call.run(url, "admin", "admin"), CANTLE_E_UNREACHABLE) << call.name;
}

TEST(CantleSim, SilentDeviceTimesOutWithinTheSetting) {
  DeviceSimConfig cfg = web_only(2);
  // The device accepts the connection but never answers, which gives CANTLE_E_TIMEOUT. A
  // connection that is never made gives CANTLE_E_UNREACHABLE instead, as the next test shows.
  cfg.faults[devsim::fault::kHttpNoAnswer] = "";
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  ScopedEnv env("CANTLE_TIMEOUT_MS", "300");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", "admin"), CANTLE_E_TIMEOUT);
  // Well below the 5 s default, so the setting was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  dev.sim.stop();
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connection can be neither made nor refused, and only the connect time-out ends the wait.
TEST(CantleSim, ConnectionThatNeverCompletesGives41WithinTheSetting) {
  loopback::Listener listener;
  ASSERT_TRUE(listener.ok());
  // A backlog of 0 asks for the shortest queue, so few connections are needed to fill it.
  ASSERT_TRUE(listener.listen(0));
  // The result is kept in a variable so that the filling connections stay open during the call
  // below; closing them early could make room in the queue.
  const auto fillers = loopback::fill_accept_queue(listener, 4);
  const std::string url = "127.0.0.1:" + listener.port_text();
  ScopedEnv env("CANTLE_CONNECT_TIMEOUT_MS", "300");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), CANTLE_E_UNREACHABLE);
  // The bound leaves ample room above the 300 ms setting for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---------------------------------------------------------------------------------------------
// Missing parameters, refused queries, odd answers

TEST(CantleSim, MissingParameterFails) {
  DeviceSimConfig cfg = web_only(2);
  // This fault takes the name of the parameter that the device leaves out.
  cfg.faults[devsim::fault::kHttpOmit] = "Server.Update.function";
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  char buf[kBuf];
  // Filled with 'x' so that the empty string expected below can only come from the call itself,
  // which clears the buffer when it fails.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Server.Update.function", buf, kBuf),
            CANTLE_E_NOT_FOUND);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "No.Such.name", buf, kBuf), CANTLE_E_NOT_FOUND);
  // A list without the parameter still answers, without its line.
  ASSERT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Server.Update.*", buf, kBuf), CANTLE_OK);
  char value[1024];
  EXPECT_EQ(CGI1_GetKeyword(buf, "Server.Update.function", value, sizeof value), CANTLE_E_NOT_FOUND);
  // A group that matches nothing is an error, whereas the list above, with one line missing, is a
  // success. An action the device does not know gives a third result, CANTLE_E_BAD_REQUEST.
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Nothing.*", buf, kBuf),
            CANTLE_E_NOT_FOUND);
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=dance", buf, kBuf), CANTLE_E_BAD_REQUEST);
}

TEST(CantleSim, AnswerWithANulByteIsRefused) {
  DeviceSimConfig cfg = web_only(2);
  // The length is needed: 5 characters, the NUL and 3 more make 9, while a string built from the
  // literal alone would stop at "00:1C". A caller reading the answer as a C string would lose the
  // end in the same way, so the call must fail and not return a shortened value.
  cfg.mac = std::string("00:1C\0:63", 9);
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  char buf[kBuf];
  EXPECT_EQ(CGI1_GetParamKwcOne(dev.url().c_str(), "admin", "admin", "Network.eth0.mac", buf, kBuf),
            CANTLE_E_BAD_ANSWER);
  EXPECT_EQ(CGI1_GetParamKwc(dev.url().c_str(), "admin", "admin", "action=list&group=Network.*", buf, kBuf),
            CANTLE_E_BAD_ANSWER);
}

TEST(CantleSim, AnswerLargerThanTheLimitIsRefused) {
  DeviceSimConfig cfg = web_only(2);
  // The value is 71,680 bytes and the buffer below 204,800, so the answer would fit. The failure
  // therefore comes from the library's own limit on answers and is not CANTLE_E_TOO_SMALL.
  cfg.update.function = std::string(70 * 1024, '1');
  Device dev(cfg);
  ASSERT_TRUE(dev.started);
  std::vector<char> big(200 * 1024);
  EXPECT_EQ(CGI1_GetParamKwc(dev.url().c_str(), "admin", "admin", "action=list&group=Server.Update.*", big.data(),
                             static_cast<int32_t>(big.size())),
            CANTLE_E_BAD_ANSWER);
}

// ---------------------------------------------------------------------------------------------
// Buffers

TEST(CantleSim, ValueThatDoesNotFitFailsAndNothingIsWrittenBeyondTheBuffer) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  const std::string mac = "00:1C:63:5A:0E:21";
  // The address has 17 characters and needs 18 bytes with its terminator, so a size of 17 must
  // fail and 18 must do.
  const auto n = static_cast<int32_t>(mac.size());
  char buf[64];

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, n), CANTLE_E_TOO_SMALL);
  // A value that does not fit leaves an empty string, not a cut one.
  EXPECT_EQ(buf[0], '\0');
  // Bytes 17 to 63 lie beyond the size that was passed and must still hold the filling.
  for (std::size_t i = static_cast<std::size_t>(n); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'x') << i;

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, n + 1), CANTLE_OK);
  EXPECT_EQ(std::string(buf), mac);
  for (std::size_t i = static_cast<std::size_t>(n) + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'x');

  // The whole answer of a list: too small by one byte, then exactly big enough.
  char list[kBuf];
  ASSERT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Server.Update.*", list, kBuf),
            CANTLE_OK);
  const auto size = static_cast<int32_t>(std::strlen(list));
  // Eight bytes more than the text, so that a write past the given size lands in the vector, where
  // it can be seen.
  std::vector<char> exact(static_cast<std::size_t>(size) + 8, 'x');
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Server.Update.*", exact.data(), size),
            CANTLE_E_TOO_SMALL);
  EXPECT_EQ(exact[0], '\0');
  // The first byte beyond the size passed; the next call, given one byte more, puts its terminator
  // here.
  EXPECT_EQ(exact[static_cast<std::size_t>(size)], 'x');
  EXPECT_EQ(
      CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=list&group=Server.Update.*", exact.data(), size + 1),
      CANTLE_OK);
  EXPECT_STREQ(exact.data(), list);
}

// The device runs and the login is right, so the arguments alone can cause these failures: a null
// or empty name, a null buffer, a size of zero or less, and a query that is null or holds
// separators but no pair.
TEST(CantleSim, BadArgumentsFailBeforeAnyRequest) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  char buf[16];
  EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", nullptr, buf, 16), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "", buf, 16), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "a", nullptr, 16), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "a", buf, 0), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", nullptr, buf, 16), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "&&", buf, 16), CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=type", buf, -1), CANTLE_E_ARGUMENT);
  dev.expect_only_a_marker_call_reached_it();
}

// ---------------------------------------------------------------------------------------------
// Device URLs

TEST(CantleSim, UrlFormsThatReachTheDevice) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string host_port = dev.sim.address() + ":" + std::to_string(dev.sim.port(Service::Http));
  // The scheme may be left out or written in capitals, and the path may be empty, a slash or the
  // script itself. The name "localhost" checks that a host need not be a numeric address.
  for (const std::string& url : {host_port, "http://" + host_port, "HTTP://" + host_port, "http://" + host_port + "/",
                                 host_port + "/", "http://" + host_port + "/cgi-bin/param.cgi",
                                 "http://localhost:" + std::to_string(dev.sim.port(Service::Http))})
    EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), 2) << url;
}

TEST(CantleSim, UrlWithAnotherPathDoesNotReachTheScript) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  // Such a URL is well formed, so the request is sent and the device answers that there is nothing
  // at that path. URLs that are refused give CANTLE_E_ARGUMENT instead.
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url("http://", "/cam1/").c_str(), "admin", "admin"), CANTLE_E_NOT_FOUND);
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url("", "/other/script.cgi").c_str(), "admin", "admin"), CANTLE_E_NOT_FOUND);
}

// Port 80 on an address of its own, so that no other test's port can be in the way.
TEST(CantleSim, UrlWithoutPortUsesPort80) {
  DeviceSimConfig cfg = web_only(2, "127.0.0.80");
  // Switches off the update service that web_only gives a type-2 device; this test needs only the
  // web port.
  cfg.update_port = -1;
  cfg.http_port = 80;
  // Uses DeviceSim directly, because Device records a failed start as a test failure. Port 80 may
  // be taken or need special rights, and then the test is to be skipped.
  DeviceSim sim(cfg);
  std::string err;
  if (!sim.start(&err)) GTEST_SKIP() << "port 80 not available: " << err;
  EXPECT_EQ(CGI1_CheckDeviceType("127.0.0.80", "admin", "admin"), 2);
  EXPECT_EQ(CGI1_CheckDeviceType("http://127.0.0.80", "admin", "admin"), 2);
  EXPECT_EQ(CGI1_CheckDeviceType("http://127.0.0.80/", "admin", "admin"), 2);
}

TEST(CantleSim, UrlsThatAreRefusedSendNothing) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string hp = dev.sim.address() + ":" + std::to_string(dev.sim.port(Service::Http));
  // The list covers an empty URL, other schemes, a login in the URL, a query, a fragment, a space,
  // a line break that would add a header line, a missing host and a port above 65535. Elements
  // that would be plain literals are wrapped in std::string because a braced list needs one type
  // throughout.
  for (const std::string& url :
       {std::string(), "ftp://" + hp, std::string("file:///etc/passwd"), "http://admin:admin@" + hp,
        "http://admin@" + hp, "http://" + hp + "/?action=type", "http://" + hp + "/#x", "http://" + hp + "/a b",
        "http://" + hp + "\r\nX: y", std::string("http://"), "http://" + dev.sim.address() + ":99999"})
    EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), CANTLE_E_ARGUMENT) << url;
  // Tested apart from the list, since a std::string cannot hold a null pointer.
  EXPECT_EQ(CGI1_CheckDeviceType(nullptr, "admin", "admin"), CANTLE_E_ARGUMENT);
  dev.expect_only_a_marker_call_reached_it();
}

// ---------------------------------------------------------------------------------------------
// Escaping: nothing in a name or a query changes the request

// With a basic login, so that the results show how the device read the escaped names.
TEST(CantleSim, NamesAndQueryValuesAreEscaped) {
  DeviceSimConfig basic = web_only(2);
  basic.web_auth = "basic";
  Device dev(basic);
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  char buf[kBuf];
  // Unescaped, the '&' would end the name and add a second action to the query. The device must
  // see one long name, which it does not have.
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac&action=type", buf, kBuf),
            CANTLE_E_NOT_FOUND);
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "x HTTP/1.1\r\nHost: evil\r\n\r\nGET /", buf, kBuf),
            CANTLE_E_NOT_FOUND);
  // In a whole query the '&' and '=' between the pairs keep their meaning, and only the values are
  // escaped. The '%' is escaped as well: "%41" goes out as "%2541", so the device reads back "%41"
  // and not "A".
  EXPECT_EQ(CGI1_GetParamKwc(url.c_str(), "admin", "admin", "action=get&name=a+b%41#frag?q", buf, kBuf),
            CANTLE_E_NOT_FOUND);
  // Each call: a first request without a login, answered 401, then the one with it.
  ASSERT_TRUE(dev.wait_for_requests(6)) << dev.journal_text();
  const auto lines = dev.request_lines();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("GET /cgi-bin/param.cgi?action=get&name=Network.eth0.mac%26action%3Dtype HTTP/1.1"));
  // Spaces become %20 and line breaks %0D%0A, while '/' and ':' stay as they are, so the whole
  // name remains on the request line.
  EXPECT_TRUE(
      has("GET /cgi-bin/param.cgi?action=get&name=x%20HTTP/1.1%0D%0AHost:%20evil%0D%0A"
          "%0D%0AGET%20/ HTTP/1.1"));
  EXPECT_TRUE(has("GET /cgi-bin/param.cgi?action=get&name=a%2Bb%2541%23frag%3Fq HTTP/1.1"));
  // The escaped form reads "Host:%20evil", so the text with a plain space could only appear if the
  // line break had got through as a header.
  for (const auto& e : dev.sim.journal(Service::Http))
    EXPECT_EQ(e.bytes.find("Host: evil"), std::string::npos) << e.bytes;

  // A name with characters to escape that the device does have is found.
  DeviceSimConfig cfg = web_only(2);
  cfg.web_auth = "basic";
  cfg.update.function = "a&b=c d";
  Device dev2(cfg);
  ASSERT_TRUE(dev2.started);
  ASSERT_EQ(
      CGI1_GetParamKwc(dev2.url().c_str(), "admin", "admin", "action=list&group=Server.Update.function", buf, kBuf),
      CANTLE_OK);
  // The value comes back as the device holds it: the '&' and the second '=' neither end it nor
  // split it.
  EXPECT_STREQ(buf, "Server.Update.function=a&b=c d\n");
}

// ---------------------------------------------------------------------------------------------
// Diagnostics and threads

TEST(CantleSim, PasswordNeverReachesTheDiagnostics) {
  const std::string log = (std::filesystem::current_path() / "cantle-debug.log").string();
  // A log left by an earlier run could satisfy the checks for the call names below.
  std::filesystem::remove(log);
  ScopedEnv env("DT_DEBUG_OUTPUT", "file:" + log);
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  // Unusual enough that finding it in the log cannot be chance.
  const std::string secret = "Zq7-secret-pw";
  const std::string hp = dev.sim.address() + ":" + std::to_string(dev.sim.port(Service::Http));
  char buf[kBuf];
  // The three calls fail in different ways: a refused login, a URL that itself contains the
  // password, and a device that cannot be reached. Each path could write its URL or login to the
  // log.
  EXPECT_EQ(CGI1_CheckDeviceType(dev.url().c_str(), "admin", secret.c_str()), CANTLE_E_LOGIN);
  EXPECT_EQ(CGI1_GetParamKwc(("http://admin:" + secret + "@" + hp).c_str(), "admin", secret.c_str(), "action=type", buf,
                             kBuf),
            CANTLE_E_ARGUMENT);
  EXPECT_EQ(CGI1_GetParamKwcOne(("http://127.0.0.1:" + std::to_string(loopback::closed_port())).c_str(), "admin",
                                secret.c_str(), "Network.eth0.mac", buf, kBuf),
            CANTLE_E_UNREACHABLE);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // These two checks prove that the diagnostics were written; with an empty file the search for
  // the password would pass for nothing.
  EXPECT_NE(all.find("cantle: CGI1_CheckDeviceType"), std::string::npos) << all;
  EXPECT_NE(all.find("cantle: CGI1_GetParamKwcOne"), std::string::npos) << all;
  EXPECT_EQ(all.find(secret), std::string::npos) << all;
  // The diagnostics keep their file open (on Windows it cannot go while they do).
  std::error_code ignored;
  // The overload with an error code reports a failed removal there and does not throw, so a file
  // still open does not fail the test.
  std::filesystem::remove(log, ignored);
}

TEST(CantleSim, ManyThreadsQueryAtOnce) {
  Device dev(web_only(2));
  ASSERT_TRUE(dev.started);
  const std::string url = dev.url();
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  // One counter for each thread: a thread writes only its own element, so no lock is needed, and
  // the main thread reads them after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        char buf[kBuf];
        // Eight threads, five rounds and two calls make 80 calls to one device. A wrong result is
        // counted here and reported after the joins, and the exact value is compared so that
        // answers mixed up between threads show as well.
        if (CGI1_CheckDeviceType(url.c_str(), "admin", "admin") != 2) ++failures[t];
        if (CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, kBuf) != CANTLE_OK ||
            std::string(buf) != "00:1C:63:5A:0E:21")
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
