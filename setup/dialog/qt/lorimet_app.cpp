#include "setup/dialog/qt/lorimet_app.h"

#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/qt/lorimet_settings.h"
#include "setup/dialog/qt/message_box.h"
#include "setup/dialog/qt/program_icon.h"

namespace setup {

CLorimetApp::CLorimetApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kProgramTitle));
  setWindowIcon(MakeProgramIcon());
}

bool CLorimetApp::InitInstance() {
  std::uint16_t obtained = 0;
  const int error = platform::SocketLayer::start(m_wRequestedVersion, &obtained);
  if (error != 0 || obtained != kSocketVersion) {
    if (error == 0) platform::SocketLayer::stop();
    ShowLorimetMessage(nullptr, QString::fromLatin1(kMsgSocketsFailed));
    m_nExitCode = 1;
    return false;
  }
  {
    CLorimetDlg dlg(LoadSettings(DefaultSettingsFile()));
    dlg.exec();
  }
  platform::SocketLayer::stop();
  m_nExitCode = 0;
  return false;
}

}  // namespace setup
