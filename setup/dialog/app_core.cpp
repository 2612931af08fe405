/*
 * Brackets the modal dialog between socket layer start and stop; both paths return false, so only
 * the exit code tells them apart.
 */
#include "setup/dialog/app_core.h"

#include "setup/dialog/settings_file.h"

namespace setup {

bool CLorimetAppCore::InitInstance() {
  std::uint16_t obtained = 0;
  const int error = platform::SocketLayer::start(m_wRequestedVersion, &obtained);
  if (error != 0 || obtained != kSocketVersion) {
    // With error 0 the layer did start, just in another version, so it still needs its stop.
    if (error == 0) platform::SocketLayer::stop();
    m_view.ShowSocketsFailed();
    m_nExitCode = 1;
    return false;
  }
  m_view.RunDialog(LoadSettings(m_settingsFileSet ? m_settingsFile : m_view.DefaultSettingsFile()));
  platform::SocketLayer::stop();
  m_nExitCode = 0;
  return false;
}

}  // namespace setup
