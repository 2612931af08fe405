// lorimet.exe: the setup program for one networked video device (ports and dynamic-DNS name).
#include <windows.h>

#include "setup/dialog/win32/lorimet_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  setup::CLorimetApp app;
  app.InitInstance();  // runs the dialog; the program ends when it returns
  return app.ExitCode();
}
