// The native setup program's application object: the Win32 form of the program's start
// (CLorimetAppCore): starts the socket layer (WSAStartup asking for version 1.1), runs the dialog
// modally and ends when it ends. It runs no message loop of its own.
#pragma once

#include <cstdint>
#include <string>

#include "setup/dialog/app_core.h"

namespace setup {

class CLorimetApp : private CAppView {
 public:
  static constexpr std::uint16_t kSocketVersion = CLorimetAppCore::kSocketVersion;

  // CLorimetAppCore::InitInstance: a refused socket layer shows string 103. Returns false: the
  // program ends after it.
  bool InitInstance() { return m_core.InitInstance(); }
  // 0 when the dialog ran, 1 when the socket layer could not be started.
  int ExitCode() const { return m_core.ExitCode(); }
  // The version asked of the socket layer; tests ask for one it refuses.
  void SetRequestedSocketVersion(std::uint16_t version) { m_core.SetRequestedSocketVersion(version); }
  // The settings file (UTF-8 path); DefaultSettingsFile() unless set.
  void SetSettingsFile(std::string file) { m_core.SetSettingsFile(std::move(file)); }

 private:
  // CAppView
  std::string DefaultSettingsFile() const override;
  void ShowSocketsFailed() override;
  void RunDialog(const ChannelSettings& settings) override;

  CLorimetAppCore m_core{*this};
};

}  // namespace setup
