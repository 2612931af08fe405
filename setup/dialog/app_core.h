// The setup program's start and end, without its toolkit: start the socket layer, read the
// settings, run the dialog modally, stop the layer. Each toolkit's application object (the Qt
// one on Linux, the native one on Windows) owns one CLorimetAppCore, implements CAppView for it
// and calls its InitInstance from its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_layer.h"
#include "setup/channel/control_channel.h"

namespace setup {

// What the program's start needs of a toolkit.
class CAppView {
 public:
  virtual ~CAppView() = default;
  // Where the settings file lives for this user (UTF-8 path); empty when it cannot be named.
  virtual std::string DefaultSettingsFile() const = 0;
  // "Windows sockets initialization failed." (string 103 where the toolkit keeps its texts as
  // resources) in a box titled "Lorimet", OK only, owned by no window; returns when closed.
  virtual void ShowSocketsFailed() = 0;
  // Runs the dialog modally with these settings; returns when it has ended.
  virtual void RunDialog(const ChannelSettings& settings) = 0;
};

class CLorimetAppCore {
 public:
  // The socket layer version the program works with.
  static constexpr std::uint16_t kSocketVersion = platform::SocketLayer::make_version(1, 1);

  explicit CLorimetAppCore(CAppView& view) : m_view(view) {}

  // Starts the socket layer (a failure, or a layer that does not give version 1.1, shows the
  // sockets message and ends here), then runs the dialog with the settings of the settings file
  // until it is closed, and stops the layer again. Returns false: the program ends after it.
  bool InitInstance();

  // 0 when the dialog ran, 1 when the socket layer could not be started.
  int ExitCode() const { return m_nExitCode; }

  // The version asked of the socket layer; tests ask for one it refuses.
  void SetRequestedSocketVersion(std::uint16_t version) { m_wRequestedVersion = version; }
  // The settings file (UTF-8 path); the view's DefaultSettingsFile() unless set.
  void SetSettingsFile(std::string file) {
    m_settingsFile = std::move(file);
    m_settingsFileSet = true;
  }

 private:
  CAppView& m_view;
  std::uint16_t m_wRequestedVersion = kSocketVersion;
  std::string m_settingsFile;
  bool m_settingsFileSet = false;
  int m_nExitCode = 0;
};

}  // namespace setup
