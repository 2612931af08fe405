// The CGI calls against a test web server: answers a device would rarely give and the request
// paths made from device URLs.
#include <gtest/gtest.h>

#include <string>

#include <cantle.h>
#include "tests/cantle/plain_web_server.h"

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
      {"k y=v\r\n", "/cgi-bin/param.cgi?k%20y=v%0D%0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CGI1_GetParamKwc(at(web).c_str(), "admin", "admin", c.query, buf, sizeof buf), CANTLE_OK) << c.query;
    EXPECT_EQ(web.targets().back(), c.target) << c.query;
  }
}

}  // namespace
