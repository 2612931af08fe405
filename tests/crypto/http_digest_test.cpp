// The login answers: the digest of RFC 2617 and RFC 7616 (MD5 and SHA-256, plain and session
// forms, with and without qop), the reading of challenges, the choice among several and the
// Basic answer. Expected values were computed apart from this code with md5sum, sha256sum and
// base64, e.g.
//   HA1=$(printf '%s' 'Mufasa:testrealm@host.com:Circle Of Life' | md5sum)
//   HA2=$(printf '%s' 'GET:/dir/index.html' | md5sum)
//   printf '%s' "$HA1:dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:$HA2" | md5sum
// and for a session form HA1=$(printf '%s' "$HA1:$NONCE:$CNONCE" | sha256sum) in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/http_digest.h"

namespace {

using crypto::AuthChallenge;
using crypto::DigestAlgorithm;
using crypto::DigestHash;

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

// RFC 7616 section 3.9.1: one server, two challenges (SHA-256 first, then MD5), the same
// request answered with each; and the session forms of both over the same values.
TEST(HttpDigest, Rfc7616ExampleAndSessionForms) {
  const char* nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const char* cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  struct Case {
    DigestAlgorithm algorithm;
    const char* qop;
    const char* response;
  } cases[] = {
      {{DigestHash::Sha256, false}, "auth", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {{DigestHash::Md5, false}, "auth", "8ca523f5e9506fed4657c9700eebdbec"},
      {{DigestHash::Sha256, true}, "auth", "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
      {{DigestHash::Md5, true}, "auth", "e783283f46242139c486a698fec7211d"},
      {{DigestHash::Sha256, false}, "", "a1306b0595a6c7fe96c448631fb5cfbd5107bd1fe1da729d978dd7446b812363"},
  };
  for (const Case& c : cases) {
    const std::string qop = c.qop;
    EXPECT_EQ(crypto::digest_response({"Mufasa", "Circle of Life", "http-auth@example.org", nonce, "GET",
                                       "/dir/index.html", qop, qop.empty() ? "" : "00000001", cnonce, c.algorithm}),
              c.response)
        << c.response;
  }

  const auto offered = crypto::parse_challenges(
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, nonce=\"" +
      std::string(nonce) + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\n" +
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, nonce=\"" + nonce +
      "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  ASSERT_EQ(offered.size(), 2u);
  const AuthChallenge* chosen = crypto::preferred_digest(offered);
  ASSERT_EQ(chosen, &offered[0]);
  EXPECT_EQ(crypto::digest_authorization(*chosen, "Mufasa", "Circle of Life", "GET", "/dir/index.html", cnonce),
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", nonce=\"" + std::string(nonce) +
                "\", uri=\"/dir/index.html\", "
                "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", algorithm=SHA-256, "
                "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", qop=auth, nc=00000001, cnonce=\"" +
                cnonce + "\"");
}

// Of several challenges the first one this code can answer is taken, whatever their schemes and
// letter cases: the server lists the one it prefers first.
TEST(HttpDigest, TheFirstAnswerableChallengeIsChosen) {
  struct Case {
    const char* name;
    const char* text;
    int chosen;  // index into the challenges, -1: none
  } cases[] = {
      {"SHA-256 preferred", "Digest nonce=a, algorithm=SHA-256\nDigest nonce=b, algorithm=MD5", 0},
      {"MD5 preferred", "Digest nonce=a, algorithm=MD5\nDigest nonce=b, algorithm=SHA-256", 0},
      {"an unknown algorithm first",
       "Digest nonce=a, qop=auth, algorithm=SHA-512-256\nDigest nonce=b, qop=auth, algorithm=SHA-256-sess", 1},
      {"Basic listed before Digest", "Basic realm=R\nDigest nonce=a", 1},
      {"only auth-int protection first", "Digest nonce=a, qop=auth-int\nDigest nonce=b, qop=\"auth-int,auth\"", 1},
      {"a session form needs qop", "Digest nonce=a, algorithm=MD5-sess\nDigest nonce=b, algorithm=md5", 1},
      {"nothing this code answers", "Negotiate abc==, Digest nonce=a, algorithm=SHA-512, Basic realm=R", -1},
  };
  for (const Case& c : cases) {
    const auto offered = crypto::parse_challenges(c.text);
    const AuthChallenge* chosen = crypto::preferred_digest(offered);
    if (c.chosen < 0) EXPECT_EQ(chosen, nullptr) << c.name;
    else EXPECT_EQ(chosen, &offered.at(static_cast<std::size_t>(c.chosen))) << c.name;
  }
}

// A challenge written in other letter cases (scheme, parameter names, the qop list, the
// algorithm) is answered as its canonical form is; the algorithm goes back as the server wrote it.
TEST(HttpDigest, LetterCasesOfAChallengeDoNotMatter) {
  const std::string uri = "/cgi-bin/param.cgi?action=type";
  const auto canonical = crypto::parse_challenges("Digest realm=\"R\", nonce=\"n1\", qop=\"auth\", algorithm=SHA-256");
  const auto shouted =
      crypto::parse_challenges("DIGEST REALM=\"R\", Nonce=\"n1\", QOP=\"AUTH-INT, AUTH\", ALGORITHM=sha-256");
  ASSERT_EQ(canonical.size(), 1u);
  ASSERT_EQ(shouted.size(), 1u);
  ASSERT_TRUE(crypto::can_answer_digest(shouted[0]));
  const std::string expected = crypto::digest_authorization(canonical[0], "admin", "pw", "GET", uri, "c0ffee");
  std::string got = crypto::digest_authorization(shouted[0], "admin", "pw", "GET", uri, "c0ffee");
  const std::string echoed = "algorithm=sha-256";
  ASSERT_NE(got.find(echoed), std::string::npos) << got;
  got.replace(got.find(echoed), echoed.size(), "algorithm=SHA-256");
  EXPECT_EQ(got, expected);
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
      {"algorithms this code answers",
       "Digest nonce=\"n\", algorithm=SHA-256, Digest nonce=\"m\", qop=auth, algorithm=sha-256-SESS, "
       "Digest nonce=\"o\", qop=auth, algorithm=MD5-sess",
       {"Digest", "Digest", "Digest"},
       {true, true, true}},
      {"algorithms this code does not answer",
       "Digest realm=\"R\", nonce=\"n\", algorithm=MD5-sess, Digest realm=\"R\", nonce=\"m\", algorithm=SHA-512-256",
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
