#include "platform/adapter_list.h"

// winsock2.h first: iphlpapi.h needs its types.
#include <winsock2.h>

#include <iphlpapi.h>

#include <vector>

namespace platform {

// GetAdaptersInfo is the IP helper's IPv4 adapter list: loopback is not in it, and an adapter
// without an address carries "0.0.0.0". The name is the adapter's name (its GUID text).
bool read_adapters(std::vector<Adapter>& out) {
  out.clear();
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return true;  // no adapter at all
  if (result != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a != nullptr; a = a->Next) {
    if (a->Type == MIB_IF_TYPE_LOOPBACK) continue;
    Adapter adapter{a->AdapterName, {}, {}};
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip != nullptr; ip = ip->Next)
      if (ip->IpAddress.String[0] != '\0') adapter.addresses.emplace_back(ip->IpAddress.String);
    if (adapter.addresses.empty()) adapter.addresses.emplace_back("0.0.0.0");
    adapter.current_address = adapter.addresses.front();
    out.push_back(std::move(adapter));
  }
  return true;
}

}  // namespace platform
