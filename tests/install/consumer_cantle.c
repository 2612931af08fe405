/* A C program built against the installed libcantle.so through the CMake package. */
#include <cantle.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char value[64];
  const int32_t r =
      CGI1_GetKeyword("a=1\r\nServer.Update.port=4321\r\n", "Server.Update.port", value, (int32_t)sizeof value);
  printf("cantle consumer: %d %s\n", (int)r, value);
  return r > 0 && strcmp(value, "4321") == 0 ? 0 : 30;
}
