// The login answers: RFC 2617's digest (with and without qop), the reading of challenges and the
// Basic answer. Expected values were computed apart from this code with md5sum and base64, e.g.
//   HA1=$(printf '%s' 'Mufasa:testrealm@host.com:Circle Of Life' | md5sum)
//   HA2=$(printf '%s' 'GET:/dir/index.html' | md5sum)
//   printf '%s' "$HA1:dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:$HA2" | md5sum
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/http_digest.h"

namespace {

using crypto::AuthChallenge;

// RFC 2617 section 3.5: the server's challenge and the client's answer, byte for byte.
TEST(HttpDigest, Rfc2617ExampleWithQopAuth) {
  EXPECT_EQ(
      crypto::digest_response({"Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                               "GET", "/dir/index.html", "auth", "00000001", "0a4f113b"}),
      "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(crypto::digest_response({"Mufasa",
                                     "Circle Of Life",
                                     "testrealm@host.com",
                                     "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                     "GET",
                                     "/dir/index.html",
                                     {},
                                     {},
                                     {}}),
            "670fd8c2df070c60b045671b8b24ff02");

  const auto challenges = crypto::parse_challenges(
      "Digest\r\n realm=\"testrealm@host.com\",\r\n qop=\"auth,auth-int\",\r\n"
      " nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",\r\n opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_EQ(challenges.size(), 1u);
  ASSERT_TRUE(crypto::can_answer_digest(challenges[0]));
  EXPECT_EQ(
      crypto::digest_authorization(challenges[0], "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"),
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"");
}

// A device's challenge (algorithm named, qop offered) and a user name with a quote in it: the
// digest is over the name as it is; only the header escapes it, unless told not to.
TEST(HttpDigest, AnswerFormsAndQuoting) {
  const AuthChallenge offered{"Digest",
                              {{"realm", "Dev Realm"}, {"qop", "auth"}, {"nonce", "n0nce"}, {"algorithm", "MD5"}}};
  const std::string uri = "/cgi-bin/param.cgi?action=type";
  EXPECT_EQ(crypto::digest_authorization(offered, "op\"1", "pw", "GET", uri, "c0ffee"),
            "Digest username=\"op\\\"1\", realm=\"Dev Realm\", nonce=\"n0nce\", uri=\"" + uri +
                "\", response=\"55ddfadd4868bec10e3f7f381cb22131\", algorithm=MD5, qop=auth, nc=00000001, "
                "cnonce=\"c0ffee\"");
  const AuthChallenge plain{"Digest", {{"realm", "Dev Realm"}, {"nonce", "n0nce"}}};
  EXPECT_EQ(crypto::digest_authorization(plain, "op\"1", "pw", "GET", uri, "unused", crypto::Quoting::Verbatim),
            "Digest username=\"op\"1\", realm=\"Dev Realm\", nonce=\"n0nce\", uri=\"" + uri +
                "\", response=\"5cfb5cbf2cd7638765d3a3b1114be6db\"");
}

TEST(HttpDigest, ChallengesAreReadWhateverTheirLayout) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> schemes;
    std::vector<bool> answerable;  // can_answer_digest of each
  } cases[] = {
      {"two header lines",
       "Digest realm=\"R\", qop=\"auth\", nonce=\"abc\", algorithm=MD5\nBasic realm=\"R\"",
       {"Digest", "Basic"},
       {true, false}},
      {"two challenges on one line, commas inside quotes",
       "Basic realm=\"a, b\", digest realm=\"x\\\"y\", nonce=n1, qop=\"auth-int\"",
       {"Basic", "digest"},
       {false, false}},
      {"qop list offering auth among others",
       "Digest realm=\"R\", nonce=\"n\", qop=\"auth-int, auth\"",
       {"Digest"},
       {true}},
      {"no qop: the old form", "Digest realm=\"R\", nonce=\"n\", algorithm=md5", {"Digest"}, {true}},
      {"algorithms this code does not answer",
       "Digest realm=\"R\", nonce=\"n\", algorithm=MD5-sess, Digest realm=\"R\", nonce=\"m\", algorithm=SHA-256",
       {"Digest", "Digest"},
       {false, false}},
      {"an unknown scheme with a token68",
       "Negotiate abc==, Basic realm=\"R\"",
       {"Negotiate", "Basic"},
       {false, false}},
      {"nothing to read", " , \t,\r\n", {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = crypto::parse_challenges(c.text);
    ASSERT_EQ(got.size(), c.schemes.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].scheme, c.schemes[i]) << c.name;
      EXPECT_EQ(crypto::can_answer_digest(got[i]), c.answerable[i]) << c.name << " #" << i;
    }
  }
  const auto two = crypto::parse_challenges("Basic realm=\"a, b\", Digest realm=\"x\\\"y\", nonce=n1");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].param("realm"), "a, b");
  EXPECT_EQ(two[1].param("realm"), "x\"y");
  EXPECT_EQ(two[1].param("nonce"), "n1");
  EXPECT_EQ(two[1].param("opaque"), "");
}

TEST(HttpDigest, BasicAnswer) {
  struct Case {
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617 section 2
      {"a", "", "Basic YTo="},
      {"ab", "", "Basic YWI6"},
      {"op\"1", "p@ss w:rd", "Basic b3AiMTpwQHNzIHc6cmQ="},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto::basic_authorization(c.user, c.password), c.expected) << c.user;
}

TEST(HttpDigest, ClientNonceIsFreshEachTime) {
  const std::string a = crypto::new_cnonce();
  const std::string b = crypto::new_cnonce();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
