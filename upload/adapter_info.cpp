// tarnis_GetLocalIPAdapterInfo: the IPv4 address texts of the machine's adapters, in the
// system's order, in one library-wide table.
#include <cstring>
#include <vector>

#include "platform/adapter_list.h"
#include "upload/tarnis_internal.h"

namespace {

_tagTIPADAPTERINFO g_adapter_table;

}  // namespace

extern "C" TARNIS_API int32_t TARNIS_CALL tarnis_GetLocalIPAdapterInfo(_tagTIPADAPTERINFO** info, int32_t* count) {
  if (info != nullptr) *info = nullptr;
  if (count != nullptr) *count = 0;

  // First reading: are there adapters at all?
  std::vector<platform::Adapter> adapters;
  if (!platform::read_adapters(adapters) || adapters.empty()) return -1;

  // Second reading: the addresses.
  adapters.clear();
  const bool read = platform::read_adapters(adapters);
  std::memset(&g_adapter_table, 0, sizeof(g_adapter_table));
  if (read) {
    int n = 0;
    for (const platform::Adapter& adapter : adapters) {
      if (n == 8) break;
      const std::string& address = !adapter.current_address.empty() ? adapter.current_address
                                   : !adapter.addresses.empty()     ? adapter.addresses.front()
                                                                    : std::string();
      std::strncpy(g_adapter_table.szIPAddress[n], address.c_str(), sizeof(g_adapter_table.szIPAddress[n]) - 1);
      ++n;
    }
    g_adapter_table.nCount = n;
  }
  if (info != nullptr) *info = &g_adapter_table;
  if (count != nullptr) *count = g_adapter_table.nCount;
  return read ? 0 : 1;
}
