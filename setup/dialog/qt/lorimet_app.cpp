/*
 * Gives the program's start its Qt form: the core receives this object as its CAppView, through
 * which settings file, error box and dialog are supplied.
 */
#include "setup/dialog/qt/lorimet_app.h"

#include "setup/dialog/qt/lorimet_dlg.h"
#include "setup/dialog/qt/lorimet_settings.h"
#include "setup/dialog/qt/message_box.h"
#include "setup/dialog/qt/program_icon.h"

namespace setup {

CLorimetApp::CLorimetApp(int& argc, char** argv)
    : QApplication(argc, argv), CLorimetAppCore(static_cast<CAppView&>(*this)) {
  setApplicationName(QString::fromLatin1(kProgramTitle));
  setWindowIcon(MakeProgramIcon());
}

// The setup:: prefix picks the free function; without it this member would call itself.
std::string CLorimetApp::DefaultSettingsFile() const { return setup::DefaultSettingsFile(); }

void CLorimetApp::ShowSocketsFailed() { ShowLorimetMessage(nullptr, QString::fromUtf8(kMsgSocketsFailed)); }

void CLorimetApp::RunDialog(const ChannelSettings& settings) {
  CLorimetDlg dlg(settings);
  dlg.exec();
}

}  // namespace setup
