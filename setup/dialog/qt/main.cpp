// lorimet: the setup program for one networked video device (ports and dynamic-DNS name).
#include "setup/dialog/qt/lorimet_app.h"

int main(int argc, char** argv) {
  setup::CLorimetApp app(argc, argv);
  app.InitInstance();  // runs the dialog; the program ends when it returns
  return app.ExitCode();
}
