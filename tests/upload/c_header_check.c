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
  /* The results hosts compare against, as documented (the tests name them by these macros). */
  ok &= TARNIS_ERR_NO_CLIENT == -1 && TARNIS_ERR_NOT_CONNECTED == -2 && TARNIS_ERR_BIND == -3;
  ok &= TARNIS_ERR_FILE_OPEN == -4 && TARNIS_ERR_FILE_READ == -5 && TARNIS_ERR_SEND_FAILED == -6;
  ok &= TARNIS_ERR_TOO_LARGE == -7 && TARNIS_OK == 0;
  ok &= TARNIS_INIT_NO_SOCKET_LAYER == 1 && TARNIS_INIT_BAD_VERSION == 2;
  ok &= record.pClient == NULL && callback == NULL && window == NULL;
  ok &= tarnis_GetLocalIPAdapterInfo(&table, &count) >= -1;
  return ok;
}
