// The native setup program's application object: starts the socket layer (WSAStartup asking for
// version 1.1), runs the dialog modally and ends when it ends. It runs no message loop of its
// own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_layer.h"

namespace setup {

class CLorimetApp {
 public:
  // The socket layer version the program works with.
  static constexpr std::uint16_t kSocketVersion = platform::SocketLayer::make_version(1, 1);

  // Starts the socket layer (a failure, or a layer that does not give version 1.1, shows string
  // 103 "Windows sockets initialization failed." and ends here), then runs the dialog with the
  // settings of the settings file until it is closed, and stops the layer again. Returns false:
  // the program ends after it.
  bool InitInstance();

  // 0 when the dialog ran, 1 when the socket layer could not be started.
  int ExitCode() const { return m_nExitCode; }

  // The version asked of the socket layer; tests ask for one it refuses.
  void SetRequestedSocketVersion(std::uint16_t version) { m_wRequestedVersion = version; }
  // The settings file (UTF-8 path); DefaultSettingsFile() unless set.
  void SetSettingsFile(std::string file) {
    m_settingsFile = std::move(file);
    m_settingsFileSet = true;
  }

 private:
  std::uint16_t m_wRequestedVersion = kSocketVersion;
  std::string m_settingsFile;
  bool m_settingsFileSet = false;
  int m_nExitCode = 0;
};

}  // namespace setup
