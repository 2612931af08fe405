/*
 * Builds the 401 challenge and verifies the client's answer to it. Neither function keeps state:
 * the caller passes the same realm and nonce to both, and must hold on to the nonce between them,
 * or a correct login is refused.
 */
#include "sim/rtsp/login.h"

#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "text/text.h"

namespace devsim::rtsp {

using crypto::md5_hex;
using text::lower;

std::string challenge_header(const std::string& realm, const std::string& nonce) {
  return "WWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"\r\n";
}

bool check_digest(const std::string& value, const Request& req, const Account& acc, const std::string& device_realm,
                  const std::string& device_nonce) {
  if (value.rfind("Digest ", 0) != 0) return false;
  std::vector<Item> items;
  if (!parse_items(std::string_view(value).substr(7), items)) return false;
  std::string user, realm, nonce, uri, response, qop, nc, cnonce;
  for (const auto& it : items) {
    std::string k = lower(it.key);
    if (k == "username") user = it.value;
    else if (k == "realm") realm = it.value;
    else if (k == "nonce") nonce = it.value;
    else if (k == "uri") uri = it.value;
    else if (k == "response") response = lower(it.value);
    else if (k == "qop") qop = it.value;
    else if (k == "nc") nc = it.value;
    else if (k == "cnonce") cnonce = it.value;
  }
  // These must match before any hashing. The uri is compared with the request line's own, so a
  // digest made for one URI does not pass for another; the method is bound in through ha2.
  if (user != acc.user || realm != device_realm || nonce != device_nonce || uri != req.uri) return false;
  std::string ha1 = md5_hex(acc.user + ":" + device_realm + ":" + acc.password);
  std::string ha2 = md5_hex(req.method + ":" + uri);
  std::string expect = qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                                   : md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
  return expect == response;
}

}  // namespace devsim::rtsp
