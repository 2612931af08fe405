/* A C program built against the installed libtarnis.so with pkg-config. */
#include <stdio.h>
#include <tarnis.h>

int main(void) {
  if (sizeof(_tagTTARNISNOTIFY) != 2056) return 10;
  if (tarnis_Init() != TARNIS_OK) return 11;
  _tagTarnisContext* context = NULL;
  const int32_t opened = tarnis_Open(&context, NULL);
  if (context) tarnis_Remove(context);
  tarnis_DeInit();
  printf("tarnis consumer: open %d\n", (int)opened);
  return opened == TARNIS_OK ? 0 : 12;
}
