// The credential digest a type-1 device's upgrade port checks, computed here on its own as the
// tests' reference: MD5(MD5(id + password) + MAC text), the MAC as the device reports it.
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "crypto/crypto.h"

namespace testcommon {

inline std::array<unsigned char, 16> upgrade_credential_digest(const std::string& id, const std::string& password,
                                                               const std::string& mac) {
  const auto inner = crypto::md5(crypto::bytes(id + password));
  std::string outer(inner.begin(), inner.end());
  outer += mac;
  const auto d = crypto::md5(crypto::bytes(outer));
  std::array<unsigned char, 16> out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

}  // namespace testcommon
