// Request bytes, the digest answer and the parsing of GET replies: no sockets involved.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/channel/control_channel.h"
#include "setup/channel/digest.h"
#include "tests/setup/channel/recording_view.h"

using setup::CControlChannel;

// ---- requests, byte for byte ----

TEST(ChannelRequests, GoldenBytes) {
  // The answer is one header line without a line end; DescribeWithAnswer places it after Accept
  // and adds the line end and the blank line. The response value equals the one the digest table
  // below expects for realm ZEP and nonce n0nce.
  const std::string answer =
      "Authorization: Digest username=\"root\", realm=\"ZEP\", nonce=\"n0nce\", uri=\"/\", "
      "response=\"f465032a0527cb394962dbd2cb484622\"";
  // The builders paste their arguments in unchanged, and the odd rows pin that down: an empty
  // domain leaves the dot in "abc.", and the port texts "0554" and " 80x" keep their leading zero,
  // blank and letter.
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"first DESCRIBE", CControlChannel::FirstDescribe(),
       "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"},
      {"DESCRIBE with answer", CControlChannel::DescribeWithAnswer(answer),
       "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + answer + "\r\n\r\n"},
      {"SETUP", CControlChannel::SetupRequest("track2"),
       "SETUP /track2 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n"},
      {"GET", CControlChannel::GetRequest(),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 2\r\nGET DDNS\r\nGET NETWORK http_port, rtsp_port, mac\r\n\r\n"},
      {"registration", CControlChannel::RegistrationCommand("cam-01", "00:11:22:33:44:55", "ddns.example.net"),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable=1, server_type=\"custom01\", "
       "address=\"ddns.example.net\", user_id=\"cam-01\", user_pw=\"00:11:22:33:44:55\", update_time=60, "
       "dns_name=\"cam-01.ddns.example.net\", ip_type=\"real\"\r\n\r\n"},
      {"registration, empty domain and MAC", CControlChannel::RegistrationCommand("abc", "", ""),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable=1, server_type=\"custom01\", "
       "address=\"\", user_id=\"abc\", user_pw=\"\", update_time=60, dns_name=\"abc.\", ip_type=\"real\"\r\n\r\n"},
      {"removal", CControlChannel::RemovalCommand(),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable.i=0, server_type.s=custom01, address.s=, "
       "user_id.s=, user_pw.s=, update_time.i=0, dns_name.s=\r\n\r\n"},
      {"port change, RTSP first, texts as typed", CControlChannel::PortChangeCommand("0554", " 80x"),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=0554, http_port= 80x\r\n\r\n"},
      {"reboot", CControlChannel::RebootCommand(),
       "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET CMD_REBOOT reboot=1\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // The line lengths with their CRLFs are 21, 9 and 25, and the blank line adds 2, which makes 57.
  // A terminating null counted as part of the request would give 58.
  EXPECT_EQ(CControlChannel::FirstDescribe().size(), 57u);
}

TEST(ChannelRequests, TerminatorOnlyWhenMissing) {
  EXPECT_EQ(CControlChannel::WithTerminator("X"), "X\r\n\r\n");
  // Just the full double CRLF at the end counts as a terminator. A single CRLF is not completed by
  // half of one, so the text ends with three line ends.
  EXPECT_EQ(CControlChannel::WithTerminator("X\r\n"), "X\r\n\r\n\r\n");
  EXPECT_EQ(CControlChannel::WithTerminator("X\r\n\r\n"), "X\r\n\r\n");
  EXPECT_EQ(CControlChannel::WithTerminator(""), "\r\n\r\n");
}

TEST(ChannelRequests, ControlCharacters) {
  // Carriage return, line feed, tab, 0x7f and 0x01. The requests are made of lines, so a line end
  // inside a typed value would break the command in two.
  for (const char* bad : {"80\r", "80\n", "8\t0", "\x7f", "a\x01"})
    EXPECT_TRUE(CControlChannel::HasControlCharacter(bad)) << bad;
  // The length is given explicitly because a view made from the bare literal would stop at the
  // null and see just "a".
  EXPECT_TRUE(CControlChannel::HasControlCharacter(std::string_view("a\0b", 3)));
  // The bytes 0xea, 0xb0 and 0x80 are negative where char is signed, so a plain comparison with
  // 0x20 would wrongly reject UTF-8 text. The tilde, 0x7e, is the last character before the
  // rejected 0x7f.
  for (const char* good : {"", "0554", " 80 x", "\"quoted\",", "\xea\xb0\x80", "~"})
    EXPECT_FALSE(CControlChannel::HasControlCharacter(good)) << good;
}

// ---- the digest answer ----

// Expected values were computed apart from this code with md5sum, e.g.
//   HA1=$(printf '%s' 'Mufasa:testrealm@host.com:Circle Of Life' | md5sum)  -> 939e7578...
//   printf '%s' "$HA1:dcd98b7102dd2f0e8b11d0f600bfb0c093:$HA2" | md5sum
TEST(Digest, Rfc2617ExampleWithoutQop) {
  // DigestResponse takes method and URI as arguments, whereas BuildAuthorization answers for
  // DESCRIBE and "/". That is why the table below expects a different response for the same login,
  // realm and nonce.
  EXPECT_EQ(setup::DigestResponse("Mufasa", "Circle Of Life", "testrealm@host.com",
                                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html"),
            "670fd8c2df070c60b045671b8b24ff02");
}

TEST(Digest, ChallengeReadingAndAnswers) {
  // 200 characters are twelve full runs of the 16 digits plus 01234567. A nonce cut short on the
  // way would change both the text compared and the response.
  const std::string longNonce = [] {
    std::string n;
    for (int i = 0; i < 200; ++i) n += "0123456789abcdef"[i % 16];
    return n;
  }();
  // The inputs are reply, user and password; the rest is expected output. Realm and nonce are read
  // in that order, and a reply that breaks it, is not Digest or has an empty realm yields both
  // empty. Those three rows share one response because user, password, realm and nonce are then
  // the same.
  struct Case {
    const char* name;
    std::string reply;
    const char* user;
    const char* password;
    std::string realm, nonce, response;
  } cases[] = {
      {"RFC 2617 realm and nonce, DESCRIBE of /, with opaque after the nonce",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n\r\n",
       "Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
       "bf75e2a2f3c04d2e265a9ba279e7d503"},
      {"same without further parameters",
       "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"\r\n",
       "Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
       "bf75e2a2f3c04d2e265a9ba279e7d503"},
      {"empty password: A1 ends with the colon",
       "WWW-Authenticate: Digest realm=\"dev realm\", nonce=\"abc123\", stale=FALSE\r\n", "root", "", "dev realm",
       "abc123", "9255efaafa73752027ef9bbcc043d93d"},
      {"Basic challenge: empty realm and nonce", "WWW-Authenticate: Basic realm=\"ZEP\"\r\n", "root", "qiru", "", "",
       "a4070b63cf673d1195eec108c14102d8"},
      {"nonce before realm: both empty", "WWW-Authenticate: Digest nonce=\"n0nce\", realm=\"ZEP\"\r\n", "root", "qiru",
       "", "", "a4070b63cf673d1195eec108c14102d8"},
      {"200-character nonce taken whole",
       "WWW-Authenticate: Digest realm=\"Long Realm\", nonce=\"" + longNonce + "\"\r\n", "root", "qiru", "Long Realm",
       longNonce, "202883191054bbd4c7db26ec87032013"},
      {"blanks match any run, also none", "xxWWW-Authenticate:Digest  realm=\"ZEP\",\t\r\n nonce=\"n0nce\"", "root",
       "qiru", "ZEP", "n0nce", "f465032a0527cb394962dbd2cb484622"},
      {"empty quoted realm stops the scan", "WWW-Authenticate: Digest realm=\"\", nonce=\"n0nce\"", "root", "qiru", "",
       "", "a4070b63cf673d1195eec108c14102d8"},
  };
  for (const Case& c : cases) {
    // The challenge is checked on its own first, so a failure shows whether the reading or the
    // hashing went wrong.
    const setup::DigestChallenge ch = setup::ReadChallenge(c.reply);
    EXPECT_EQ(ch.realm, c.realm) << c.name;
    EXPECT_EQ(ch.nonce, c.nonce) << c.name;
    // BuildAuthorization reads the challenge from the raw reply itself. It returns a full header
    // line even when realm and nonce are empty, and the line has no CRLF at its end.
    EXPECT_EQ(setup::BuildAuthorization(c.reply, c.user, c.password),
              std::string("Authorization: Digest username=\"") + c.user + "\", realm=\"" + c.realm + "\", nonce=\"" +
                  c.nonce + "\", uri=\"/\", response=\"" + c.response + "\"")
        << c.name;
  }
}

TEST(Digest, ValueRunningToTheEndOfTheReply) {
  // An unterminated value ends with the reply; the realm is kept, nothing is read beyond.
  const std::string reply = "WWW-Authenticate: Digest realm=\"ZEP\", nonce=\"abc";
  // The view stops one character before the end of the buffer, so the final c is in memory but
  // outside the view. Getting "ab" and not "abc" shows that the view's length is respected.
  const setup::DigestChallenge ch = setup::ReadChallenge(std::string_view(reply.data(), reply.size() - 1));
  EXPECT_EQ(ch.realm, "ZEP");
  EXPECT_EQ(ch.nonce, "ab");
  // A realm is kept even if the reply ends before a nonce begins; a reply cut off inside the
  // header, or an empty one, gives empty strings.
  EXPECT_EQ(setup::ReadChallenge("WWW-Authenticate: Digest realm=\"ZEP\"").realm, "ZEP");
  EXPECT_EQ(setup::ReadChallenge("WWW-Authenticate").realm, "");
  EXPECT_EQ(setup::ReadChallenge("").nonce, "");
}

// ---- values cut out of replies ----

TEST(ExtractValue, Cases) {
  struct Case {
    std::string text;
    // skip counts the characters dropped from the equals sign on, and trim is taken off the
    // distance between the equals sign and the first comma. Quoted values use 2 and 3, bare
    // numbers 1 and 1. For address.s="ab,cd" that distance is 4, and 4 - 3 leaves one character,
    // "a". Where the result would be zero or negative, the value is empty.
    std::size_t skip, trim;
    std::string expected;
  } cases[] = {
      {"user_id.s=\"cam-01\", user_pw.s=\"x\",", 2, 3, "cam-01"},
      {"http_port.i=80, rtsp_port.i=554,", 1, 1, "80"},
      {"address.s=\"ab,cd\", x", 2, 3, "a"},  // a comma inside the quotes cuts the value
      {"user_id.s, x=\"abc\"", 2, 3, ""},     // "," before "="
      {"user_id.s=\"v\"", 2, 3, "v"},         // no comma: up to the end less the quote
      {"user_id.s=", 2, 3, ""},               // nothing after "="
      {"user_id.s", 2, 3, ""},                // neither "=" nor ","
      {"http_port.i=,", 1, 1, ""},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CControlChannel::ExtractValue(c.text, c.skip, c.trim), c.expected) << c.text;

  const std::string longValue(2000, 'v');
  // A value is cut at 1023 characters, and the caller gets no sign that anything was lost.
  EXPECT_EQ(CControlChannel::ExtractValue("k.s=\"" + longValue + "\",", 2, 3), std::string(1023, 'v'));
}

namespace {

// Each field has a value that differs from those in the table's replies, so the checks can tell a
// kept field from one that was overwritten or cleared.
const char kBaseline[] =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=1, server_type.s=\"custom01\", address.s=\"base.net\", "
    "user_id.s=\"base\", update_time.i=60,\r\nNETWORK http_port.i=1, rtsp_port.i=2, mac.s=\"AA:AA\"\r\n";

}  // namespace

// Each row applies one reply on top of kBaseline. Address and user id are taken over only when the
// reply says registered, and the MAC only when rtsp_port.i and a properly closed mac.s are both
// there; otherwise the old values stay.
TEST(ApplySettingsReply, ReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    // False where enable.i= is missing or has no character after it. Those rows expect the
    // baseline's values, because the last settings shown are then still the baseline's.
    bool applied;
    // The character after enable.i= decides: 0 means not registered, while 1, 2 and even the
    // letter y mean registered.
    bool registered;
    std::string userId, address;
    // Ports are not carried over from earlier replies: a missing key gives nullopt although the
    // baseline had 1 and 2. A key whose text is no number gives 0, and 0554 is read as decimal
    // 554, not as octal 364.
    std::optional<int> http, rtsp;
    std::string mac;
  } cases[] = {
      {"registered with 1",
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=1, server_type.s=\"custom01\", address.s=\"ddns.example.net\", "
       "user_id.s=\"cam-01\", user_pw.s=\"00:11\", update_time.i=60,\r\nNETWORK http_port.i=8080, rtsp_port.i=0554, "
       "mac.s=\"00:11:22:33:44:55\"\r\n",
       true, true, "cam-01", "ddns.example.net", 8080, 554, "00:11:22:33:44:55"},
      {"registered with 2", "enable.i=2, address.s=\"b.net\", user_id.s=\"id2\",", true, true, "id2", "b.net",
       std::nullopt, std::nullopt, "AA:AA"},
      {"registered with a letter", "enable.i=y, user_id.s=\"idy\",", true, true, "idy", "base.net", std::nullopt,
       std::nullopt, "AA:AA"},
      {"0: not registered, name fields kept", "enable.i=0, address.s=\"x.net\", user_id.s=\"x\", http_port.i=81,", true,
       false, "base", "base.net", 81, std::nullopt, "AA:AA"},
      {"registered without address.s and user_id.s: kept", "enable.i=1, http_port.i=82,", true, true, "base",
       "base.net", 82, std::nullopt, "AA:AA"},
      {"rtsp_port.i without mac.s: MAC kept", "enable.i=0, rtsp_port.i=555,", true, false, "base", "base.net",
       std::nullopt, 555, "AA:AA"},
      {"mac.s without rtsp_port.i: MAC kept", "enable.i=0, mac.s=\"BB:BB\",", true, false, "base", "base.net",
       std::nullopt, std::nullopt, "AA:AA"},
      {"mac.s without its closing quote: MAC kept", "enable.i=0, rtsp_port.i=556, mac.s=\"BB:B", true, false, "base",
       "base.net", std::nullopt, 556, "AA:AA"},
      {"quoted value with a comma is cut", "enable.i=1, address.s=\"ab,cd\", user_id.s=\"idq\",", true, true, "idq",
       "a", std::nullopt, std::nullopt, "AA:AA"},
      {"\",\" before \"=\": empty value", "enable.i=1, user_id.s, x=\"q\", address.s=\"c.net\",", true, true, "",
       "c.net", std::nullopt, std::nullopt, "AA:AA"},
      {"port text that is no number", "enable.i=0, http_port.i=abc, rtsp_port.i=,", true, false, "base", "base.net", 0,
       0, "AA:AA"},
      {"first occurrence anywhere, headers included",
       "RTSP/1.0 200 OK\r\nX-Note: enable.i=0,\r\n\r\nDDNS enable.i=1, user_id.s=\"late\",", true, false, "base",
       "base.net", std::nullopt, std::nullopt, "AA:AA"},
      {"no enable.i=: not a settings reply", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", false, true, "base",
       "base.net", 1, 2, "AA:AA"},
      {"enable.i= as the last characters", "user_id.s=\"zz\", enable.i=", false, true, "base", "base.net", 1, 2,
       "AA:AA"},
      {"empty reply", "", false, true, "base", "base.net", 1, 2, "AA:AA"},
  };
  for (const Case& c : cases) {
    setup_test::RecordingView view;
    // A new view and channel for each row, since the channel keeps names and MAC between replies
    // and one row would otherwise leak into the next.
    CControlChannel channel(view, {});
    ASSERT_TRUE(channel.ApplySettingsReply(kBaseline));
    // Makes sure the baseline really took hold; without it, a row expecting "MAC kept" would prove
    // nothing.
    ASSERT_EQ(channel.Mac(), "AA:AA");
    EXPECT_EQ(channel.ApplySettingsReply(c.reply), c.applied) << c.name;
    // A reply that is not applied shows nothing, so the count stays at 1. The assertion also
    // guarantees that back() below has an element.
    ASSERT_EQ(view.shown.size(), c.applied ? 2u : 1u) << c.name;
    const setup::DeviceSettings& s = view.shown.back();
    EXPECT_EQ(s.registered, c.registered) << c.name;
    EXPECT_EQ(s.ddnsUserId, c.userId) << c.name;
    EXPECT_EQ(s.ddnsAddress, c.address) << c.name;
    EXPECT_EQ(s.httpPort, c.http) << c.name;
    EXPECT_EQ(s.rtspPort, c.rtsp) << c.name;
    // The channel's own copies are checked besides the shown ones, because they are what survives
    // into the next reply.
    EXPECT_EQ(channel.DdnsUserId(), c.userId) << c.name;
    EXPECT_EQ(channel.DdnsAddress(), c.address) << c.name;
    EXPECT_EQ(channel.Mac(), c.mac) << c.name;
    // Even a reply that is not applied raises no message here; the return value is the sole sign.
    EXPECT_TRUE(view.messages().empty()) << c.name;
  }
}

// A reply is read on until its head and announced body are in, however the pieces arrive.
TEST(ChannelReplies, CompleteOnceHeadAndAnnouncedBodyAreIn) {
  // The head ends at the first blank line, so a reply lacking just its last line feed is still
  // incomplete. Without a Content-Length the reply is complete there; with one, that many body
  // bytes must follow: 5 of 10 is not enough. The header name matches in either letter case, with
  // or without blanks after the colon. The 21-digit length must not wrap round to a small number,
  // or three bytes of body could pass as complete.
  const struct {
    // What has been gathered so far from the status line on, not just the latest piece.
    std::string_view received;
    bool complete;
  } cases[] = {
      {"", false},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"Z", false},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r", false},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", true},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nbody without a length", true},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n12345", false},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n1234567890", true},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\ncontent-length:3\r\n\r\nabc", true},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nCONTENT-LENGTH:  4\r\n\r\nabc", false},
      // A length beyond the reply buffer: complete only once the buffer is full.
      {"RTSP/1.0 200 OK\r\nContent-Length: 999999999999999999999\r\n\r\nabc", false},
      // The count is taken from the head only, never from the body.
      {"RTSP/1.0 200 OK\r\n\r\nContent-Length: 50\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(CControlChannel::ReplyComplete(c.received), c.complete) << c.received;
}
