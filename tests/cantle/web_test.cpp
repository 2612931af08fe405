// The CGI calls against a test web server: answers a device would rarely give, the request
// paths made from device URLs, and login challenges written as other servers write them.
#include <gtest/gtest.h>

#include <string>

#include <cantle.h>
#include "crypto/crypto.h"
#include "tests/cantle/plain_web_server.h"
#include "tests/common/scoped_env.h"

namespace {

using cantle_test::PlainWebServer;

std::string at(const PlainWebServer& s, const std::string& scheme = "http://", const std::string& path = "") {
  return scheme + "127.0.0.1:" + std::to_string(s.port()) + path;
}

TEST(CantleWeb, DeviceTypeAnswers) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  const std::string url = at(web);
  struct Case {
    const char* body;
    int32_t result;
  } cases[] = {
      {"type=1\n", 1},
      {"type=2\r\n", 2},
      {"model=x\ntype=3\n", 3},
      {"type=0\n", CANTLE_E_BAD_ANSWER},
      {"type=-2\n", CANTLE_E_BAD_ANSWER},
      {"type=\n", CANTLE_E_BAD_ANSWER},
      {"type=2x\n", CANTLE_E_BAD_ANSWER},
      {"type= 2\n", CANTLE_E_BAD_ANSWER},
      {"type=99999999999\n", CANTLE_E_BAD_ANSWER},
      {"devicetype=2\n", CANTLE_E_BAD_ANSWER},
      {"", CANTLE_E_BAD_ANSWER},
  };
  for (const Case& c : cases) {
    web.answer(200, c.body);
    EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "admin"), c.result) << c.body;
  }
}

TEST(CantleWeb, StatusCodesOfTheDevice) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  const std::string url = at(web);
  struct Case {
    int status;
    int32_t result;
  } cases[] = {{403, CANTLE_E_LOGIN}, {404, CANTLE_E_NOT_FOUND}, {400, CANTLE_E_BAD_REQUEST},
               {500, CANTLE_E_HTTP},  {302, CANTLE_E_HTTP},      {204, CANTLE_E_HTTP}};
  char buf[64];
  for (const Case& c : cases) {
    web.answer(c.status, "error=x\n");
    EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "a", buf, sizeof buf), c.result) << c.status;
  }
}

TEST(CantleWeb, ParameterAnswerMustNameTheParameter) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  const std::string url = at(web);
  char buf[64];
  web.answer(200, "Network.eth0.macx=1\n");
  EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, sizeof buf), CANTLE_E_BAD_ANSWER);
  web.answer(200, "Network.eth0.mac=\n");
  EXPECT_EQ(CGI1_GetParamOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, sizeof buf), CANTLE_OK);
  EXPECT_STREQ(buf, "");
  web.answer(200, "x=1\r\nNetwork.eth0.mac=00:11\r\n");
  EXPECT_EQ(CGI1_GetParamKwcOne(url.c_str(), "admin", "admin", "Network.eth0.mac", buf, sizeof buf), CANTLE_OK);
  EXPECT_STREQ(buf, "00:11");
}

TEST(CantleWeb, RequestPathsMadeFromDeviceUrls) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  const std::string hp = "127.0.0.1:" + std::to_string(web.port());
  struct Case {
    std::string url;
    const char* target;
  } cases[] = {
      {hp, "/cgi-bin/param.cgi?action=type"},
      {"http://" + hp, "/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/", "/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/cam1", "/cam1/cgi-bin/param.cgi?action=type"},
      {hp + "/cam1/", "/cam1/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/a/b//", "/a/b/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/cgi-bin/param.cgi", "/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/x/other.cgi", "/x/other.cgi?action=type"},
      // Bytes outside ASCII (UTF-8 or not) go out escaped, those escaped already as they are.
      {"http://" + hp + "/\xec\xb9\xb4\xeb\xa9\x94\xeb\x9d\xbc",
       "/%EC%B9%B4%EB%A9%94%EB%9D%BC/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/caf\xe9\xff", "/caf%E9%FF/cgi-bin/param.cgi?action=type"},
      {"http://" + hp + "/a%20b", "/a%20b/cgi-bin/param.cgi?action=type"},
  };
  for (const Case& c : cases) {
    const std::size_t before = web.targets().size();
    EXPECT_EQ(CGI1_CheckDeviceType(c.url.c_str(), "admin", "admin"), 2) << c.url;
    const auto targets = web.targets();
    ASSERT_EQ(targets.size(), before + 1) << c.url;
    EXPECT_EQ(targets.back(), c.target) << c.url;
  }
}

TEST(CantleWeb, QueryTextIsSentAsEscapedPairs) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  web.answer(200, "k=v\n");
  char buf[64];
  struct Case {
    const char* query;
    const char* target;
  } cases[] = {
      {"action=list&group=Server.Update.*", "/cgi-bin/param.cgi?action=list&group=Server.Update.*"},
      {"a=1&&b=2&", "/cgi-bin/param.cgi?a=1&b=2"},
      {"flag&x=", "/cgi-bin/param.cgi?flag&x="},
      {"q=a=b c", "/cgi-bin/param.cgi?q=a%3Db%20c"},
      {"q=50%+1;x", "/cgi-bin/param.cgi?q=50%25%2B1%3Bx"},
      {"n=\xed\x95\x9c", "/cgi-bin/param.cgi?n=%ED%95%9C"},
      {"\xc3\xa9=\x80\xff\x01", "/cgi-bin/param.cgi?%C3%A9=%80%FF%01"},
      {"k y=v\r\n", "/cgi-bin/param.cgi?k%20y=v%0D%0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CGI1_GetParamKwc(at(web).c_str(), "admin", "admin", c.query, buf, sizeof buf), CANTLE_OK) << c.query;
    EXPECT_EQ(web.targets().back(), c.target) << c.query;
  }
  // A parameter name is escaped the same way.
  const std::string name = "Camera.\xec\x9d\xb4\xeb\xa6\x84 1";
  web.answer(200, name + "=v\n");
  EXPECT_EQ(CGI1_GetParamOne(at(web).c_str(), "admin", "admin", name.c_str(), buf, sizeof buf), CANTLE_OK);
  EXPECT_STREQ(buf, "v");
  EXPECT_EQ(web.targets().back(), "/cgi-bin/param.cgi?action=get&name=Camera.%EC%9D%B4%EB%A6%84%201");
}

// The value of `name` in the login of a request head ("name=value" or name="value", the name
// in any letter case), or "" when it is not there.
std::string login_param(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t login = lower.find("\r\nauthorization:");
  if (login == std::string::npos) return "";
  const std::size_t line_end = lower.find("\r\n", login + 2);
  for (std::size_t at = lower.find(name + "=", login); at < line_end; at = lower.find(name + "=", at + 1)) {
    const char before = lower[at - 1];
    if (before != ' ' && before != ',') continue;  // "nc=" inside "cnonce=" and the like
    std::size_t start = at + name.size() + 1;
    if (head[start] == '"') return head.substr(start + 1, head.find('"', start + 1) - start - 1);
    return head.substr(start, head.find_first_of(",\r", start) - start);
  }
  return "";
}

// Under a path outside ASCII the login's uri is the request's target byte for byte, as a server
// that compares the two (RFC 7616 section 3.4.6) requires.
TEST(CantleWeb, LoginUnderAPathOutsideAsciiNamesTheTargetSent) {
  PlainWebServer web;
  ASSERT_TRUE(web.start());
  web.challenge("WWW-Authenticate: Digest realm=\"R\", nonce=\"n1\", qop=\"auth\", algorithm=MD5\r\n");
  const std::string url = at(web, "http://", "/\xec\xb9\xb4\xeb\xa9\x94\xeb\x9d\xbc\xff");
  EXPECT_EQ(CGI1_CheckDeviceType(url.c_str(), "admin", "pw"), 2);
  const auto heads = web.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(web.targets()[1], "/%EC%B9%B4%EB%A9%94%EB%9D%BC%FF/cgi-bin/param.cgi?action=type");
  EXPECT_EQ(login_param(heads[1], "uri"), web.targets()[1]) << heads[1];
}

// Challenges as servers write them: header and scheme names, parameter names, the qop list and
// the algorithm in any letter case, the algorithm quoted or not. The login that comes back is
// checked against a digest computed here from the challenge's realm and nonce.
TEST(CantleWeb, ChallengesInOtherLetterCasesAreAnswered) {
  struct Case {
    const char* challenge;
    const char* scheme;  // of the login that must come back
    bool sha256;
    bool session;
    const char* nonce;
    const char* qop;  // in the login
  } cases[] = {
      {"www-authenticate: digest REALM=\"R\", NONCE=\"n1\", QOP=\"AUTH,AUTH-INT\", ALGORITHM=sha-256\r\n", "Digest",
       true, false, "n1", "auth"},
      {"WWW-AUTHENTICATE: DIGEST Realm=\"R\", Nonce=\"n2\", Algorithm=\"MD5\"\r\n", "Digest", false, false, "n2", ""},
      {"WWW-Authenticate: Digest realm=\"R\", nonce=\"n3\", qop=\"auth-int, Auth\", algorithm=SHA-256-SESS\r\n",
       "Digest", true, true, "n3", "auth"},
      {"Www-Authenticate: BASIC REALM=\"R\"\r\n", "Basic", false, false, "", ""},
  };
  for (const Case& c : cases) {
    PlainWebServer web;
    ASSERT_TRUE(web.start());
    web.challenge(c.challenge);
    EXPECT_EQ(CGI1_CheckDeviceType(at(web).c_str(), "admin", "pw"), 2) << c.challenge;
    const auto heads = web.heads();
    ASSERT_EQ(heads.size(), 2u) << c.challenge;
    const std::string& head = heads[1];
    if (std::string(c.scheme) == "Basic") {
      EXPECT_NE(head.find("Authorization: Basic YWRtaW46cHc=\r\n"), std::string::npos) << head;
      continue;
    }
    ASSERT_NE(head.find("Authorization: Digest "), std::string::npos) << head;
    auto hash = [&](const std::string& text) { return c.sha256 ? crypto::sha256_hex(text) : crypto::md5_hex(text); };
    const std::string nonce = c.nonce;
    const std::string qop = c.qop;
    const std::string cnonce = login_param(head, "cnonce");
    EXPECT_EQ(login_param(head, "realm"), "R") << head;
    EXPECT_EQ(login_param(head, "nonce"), nonce) << head;
    EXPECT_EQ(login_param(head, "qop"), qop) << head;
    EXPECT_EQ(login_param(head, "uri"), "/cgi-bin/param.cgi?action=type") << head;
    std::string ha1 = hash("admin:R:pw");
    if (c.session) ha1 = hash(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = hash("GET:/cgi-bin/param.cgi?action=type");
    const std::string expected =
        qop.empty() ? hash(ha1 + ":" + nonce + ":" + ha2)
                    : hash(ha1 + ":" + nonce + ":" + login_param(head, "nc") + ":" + cnonce + ":" + qop + ":" + ha2);
    EXPECT_EQ(login_param(head, "response"), expected) << head;
  }
}

}  // namespace
