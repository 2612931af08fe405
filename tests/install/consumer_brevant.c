/* A C program built against the installed libbrevant.so with pkg-config: the message table, and
 * the library's start, which loads the upgrade library from beside libbrevant.so. */
#include <brevant.h>
#include <stdio.h>

int main(void) {
  char text[256];
  IPU1_GetMessageFromStartUpdateFileError(-46, text, (int32_t)sizeof text);
  puts(text);
  const int32_t r = IPU1_UpdateInit();
  IPU1_UpdateCleanup();
  printf("brevant consumer: init %d\n", (int)r);
  return r == IPU1_INIT_OK ? 0 : 20;
}
