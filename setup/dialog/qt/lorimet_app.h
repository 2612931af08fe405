// The setup program's application object: the Qt form of the program's start (CLorimetAppCore):
// starts the socket layer, runs the dialog modally and ends when it ends. It runs no event loop
// of its own.
#pragma once

#include <QApplication>
#include <string>

#include "setup/dialog/app_core.h"

namespace setup {

class CLorimetApp : public QApplication, private CAppView, public CLorimetAppCore {
  Q_OBJECT

 public:
  // InitInstance, ExitCode and the socket version asked for are CLorimetAppCore's; the dialog
  // runs with the settings of DefaultSettingsFile().
  CLorimetApp(int& argc, char** argv);

 private:
  // CAppView
  std::string DefaultSettingsFile() const override;
  void ShowSocketsFailed() override;
  void RunDialog(const ChannelSettings& settings) override;
};

}  // namespace setup
