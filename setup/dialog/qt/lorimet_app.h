// The setup program's application object: starts the socket layer, runs the dialog modally and
// ends when it ends. It runs no event loop of its own.
#pragma once

#include <QApplication>
#include <cstdint>

#include "platform/socket_layer.h"
#include "setup/dialog/dialog_core.h"

namespace setup {

class CLorimetApp : public QApplication {
  Q_OBJECT

 public:
  // The socket layer version the program works with.
  static constexpr std::uint16_t kSocketVersion = platform::SocketLayer::make_version(1, 1);

  CLorimetApp(int& argc, char** argv);

  // Starts the socket layer (a failure, or a layer that does not give version 1.1, shows
  // "Windows sockets initialization failed." and ends here), then runs the dialog with the
  // settings of DefaultSettingsFile() until it is closed, and stops the layer again.
  // Returns false: the program ends after it.
  bool InitInstance();

  // 0 when the dialog ran, 1 when the socket layer could not be started.
  int ExitCode() const { return m_nExitCode; }

  // The version asked of the socket layer; tests ask for one it refuses.
  void SetRequestedSocketVersion(std::uint16_t version) { m_wRequestedVersion = version; }

 private:
  std::uint16_t m_wRequestedVersion = kSocketVersion;
  int m_nExitCode = 0;
};

}  // namespace setup
