// The native setup program's application object: the Win32 form of the program's start
// (CLorimetAppCore): starts the socket layer (WSAStartup asking for version 1.1), runs the dialog
// modally and ends when it ends. It runs no message loop of its own.
#pragma once

#include <string>

#include "setup/dialog/app_core.h"

namespace setup {

class CLorimetApp : private CAppView, public CLorimetAppCore {
 public:
  // InitInstance, ExitCode, the socket version asked for and the settings file are
  // CLorimetAppCore's; a refused socket layer shows string 103.
  CLorimetApp() : CLorimetAppCore(static_cast<CAppView&>(*this)) {}

 private:
  // CAppView
  std::string DefaultSettingsFile() const override;
  void ShowSocketsFailed() override;
  void RunDialog(const ChannelSettings& settings) override;
};

}  // namespace setup
