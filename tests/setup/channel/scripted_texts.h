// The texts of a scripted device's session, shared by the channel and dialog tests that run
// against the loopback peer: replies as a device sends them and the requests the channel sends
// for them (event track "track2", MAC "00:11:22:33:44:55", domain "ddns.example.net").
#pragma once

#include <string>

namespace setup_test::texts {

// The digest in kResponse is computed over this realm and nonce, so changing either invalidates
// kResponse and kAnsweredDescribe.
inline const std::string kChallenge =
    "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"ZEP\", nonce=\"n0nce\"\r\n\r\n";
// The event track is the second media section, and its control name track2 is the one kSetup
// requests. The body comes without a Content-Length.
inline const std::string kDescribeOk =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nm=video 0 RTP/AVP 96\r\n"
    "a=control:track1\r\nm=data 0 RTP/AVP 98\r\na=rtpmap:98 EVENT-ZEP/90000\r\na=control:track2\r\n";
inline const std::string kGetUnregistered =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=0, server_type.s=\"custom01\", address.s=\"\", user_id.s=\"\", "
    "update_time.i=0,\r\nNETWORK http_port.i=80, rtsp_port.i=554, mac.s=\"00:11:22:33:44:55\"\r\n";
inline const std::string kGetRegistered =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nDDNS enable.i=1, server_type.s=\"custom01\", address.s=\"ddns.example.net\", "
    "user_id.s=\"cam-01\", update_time.i=60,\r\nNETWORK http_port.i=80, rtsp_port.i=554, "
    "mac.s=\"00:11:22:33:44:55\"\r\n";
inline const std::string kOk = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

inline const std::string kFirstDescribe = "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
// Computed apart with md5sum: root:ZEP:qiru, DESCRIBE:/, nonce n0nce.
inline const std::string kAnsweredDescribe =
    "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nAuthorization: Digest username=\"root\", "
    "realm=\"ZEP\", nonce=\"n0nce\", uri=\"/\", response=\"f465032a0527cb394962dbd2cb484622\"\r\n\r\n";
// Must stay equal to the response value inside kAnsweredDescribe.
inline const std::string kResponse = "f465032a0527cb394962dbd2cb484622";
// CmdCount matches the two GET lines. They stand before the blank line, so the loopback peer
// records them as part of the request.
inline const std::string kGet =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 2\r\nGET DDNS\r\nGET NETWORK http_port, rtsp_port, mac\r\n\r\n";
inline const std::string kSetup = "SETUP /track2 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n";
// user_pw repeats the mac.s value of the GET replies, and dns_name joins user_id and address with
// a dot.
inline const std::string kRegistration =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable=1, server_type=\"custom01\", "
    "address=\"ddns.example.net\", user_id=\"cam-01\", user_pw=\"00:11:22:33:44:55\", update_time=60, "
    "dns_name=\"cam-01.ddns.example.net\", ip_type=\"real\"\r\n\r\n";
// Unlike kRegistration, the keys carry .i and .s suffixes and the values have no quotes; requests
// are compared byte for byte.
inline const std::string kRemoval =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET DDNS enable.i=0, server_type.s=custom01, address.s=, "
    "user_id.s=, user_pw.s=, update_time.i=0, dns_name.s=\r\n\r\n";
// The leading zero in 0554 counts: a port rewritten as the number 554 would not match.
inline const std::string kPortChange =
    "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET NETWORK rtsp_port=0554, http_port=8080\r\n\r\n";
// The dialog tests expect this only after an accepted port change, with no second SETUP.
inline const std::string kReboot = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1\r\nSET CMD_REBOOT reboot=1\r\n\r\n";

}  // namespace setup_test::texts
