// The machine's network adapters with their IPv4 addresses, in the system's order. Loopback is
// left out, as the adapter list of the original platform does; an adapter without an IPv4
// address is listed with "0.0.0.0".
#pragma once

#include <string>
#include <vector>

namespace platform {

struct Adapter {
  std::string name;
  std::string current_address;         // the address in use; here the first one configured
  std::vector<std::string> addresses;  // every IPv4 address of the adapter, in order
};

// False when the system's list cannot be read.
bool read_adapters(std::vector<Adapter>& out);

}  // namespace platform
