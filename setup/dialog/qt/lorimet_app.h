// The setup program's application object: the Qt form of the program's start (CLorimetAppCore):
// starts the socket layer, runs the dialog modally and ends when it ends. It runs no event loop
// of its own.
#pragma once

#include <QApplication>
#include <cstdint>
#include <string>

#include "setup/dialog/app_core.h"

namespace setup {

class CLorimetApp : public QApplication, private CAppView {
  Q_OBJECT

 public:
  static constexpr std::uint16_t kSocketVersion = CLorimetAppCore::kSocketVersion;

  CLorimetApp(int& argc, char** argv);

  // CLorimetAppCore::InitInstance with the settings of DefaultSettingsFile(). Returns false:
  // the program ends after it.
  bool InitInstance() { return m_core.InitInstance(); }
  // 0 when the dialog ran, 1 when the socket layer could not be started.
  int ExitCode() const { return m_core.ExitCode(); }
  // The version asked of the socket layer; tests ask for one it refuses.
  void SetRequestedSocketVersion(std::uint16_t version) { m_core.SetRequestedSocketVersion(version); }

 private:
  // CAppView
  std::string DefaultSettingsFile() const override;
  void ShowSocketsFailed() override;
  void RunDialog(const ChannelSettings& settings) override;

  CLorimetAppCore m_core{*this};
};

}  // namespace setup
