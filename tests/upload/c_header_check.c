/* The public header compiled as C: records, constants and exports as a C host sees them. */
#include <stddef.h>

#include <tarnis.h>

int tarnis_c_header_check(void) {
  _tagTarnisContext context = {0};
  _tagTTARNISNOTIFY notify = {{0}, 0, 0};
  _tagTIPADAPTERINFO* table = NULL;
  int32_t count = 0;
  CLIENTNOTIFY record = {NULL, 0};
  TARNIS_NOTIFY_CALLBACK callback = NULL;
  HMSGWND window = tarnis_RetrieveNotifyMessageHandle();
  int ok = 1;
  ok &= sizeof(notify) == 2056 && offsetof(_tagTTARNISNOTIFY, nValue1) == 2048;
  ok &= sizeof(context.szAddress) == 100 && sizeof(table->szIPAddress) == 160;
  ok &= WM_UPLOAD_NOTIFY == 2258 && TARNIS_MAX_REQUEST_PAYLOAD == 99999983;
  ok &= record.pClient == NULL && callback == NULL && window == NULL;
  ok &= tarnis_GetLocalIPAdapterInfo(&table, &count) >= -1;
  return ok;
}
