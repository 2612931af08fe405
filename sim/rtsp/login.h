// The device's login on its RTSP control port: RFC 2617's digest with MD5 over a nonce of the
// connection, checked by the device's own code (never the client's).
#pragma once

#include <string>

#include <devsim/device_sim.h>
#include "sim/rtsp/request.h"

namespace devsim::rtsp {

// The challenge header line of a 401, with its line end:
//   WWW-Authenticate: Digest realm="<realm>", nonce="<nonce>"
std::string challenge_header(const std::string& realm, const std::string& nonce);

// Whether `value` (an Authorization header) is a digest login of `account` in `realm` over
// `nonce` for this request (with or without qop=auth).
bool check_digest(const std::string& value, const Request& req, const Account& account, const std::string& realm,
                  const std::string& nonce);

}  // namespace devsim::rtsp
