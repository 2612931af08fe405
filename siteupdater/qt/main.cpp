// siteupdater: the site updater window (Qt). Opens a site file given on the command line; with
// --update-all --exit-when-done it runs the site unattended and leaves with the exit status of
// `fwupdate batch`.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

#include "siteupdater/command_line.h"
#include "siteupdater/qt/program_icon.h"
#include "siteupdater/qt/site_window.h"

int main(int argc, char** argv) {
  // The command line first: --help and --version need no display.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const siteupdater::ParsedCommandLine parsed = siteupdater::parse_command_line(args, DT_VERSION);
  if (!parsed.run) {
    std::fputs(parsed.output.c_str(), parsed.exit_code == 0 ? stdout : stderr);
    return parsed.exit_code;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("siteupdater"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(siteupdater::kProgramTitle));
  QApplication::setWindowIcon(siteupdater::MakeSiteUpdaterIcon());
  siteupdater::SiteWindow window(siteupdater::SiteWindow::DefaultSettingsFile());
  // Queued: an unattended run may end (a site file it cannot read) before the event loop runs,
  // and QApplication::exit() does nothing then.
  QObject::connect(
      &window, &siteupdater::SiteWindow::ExitRequested, &app, [](int code) { QApplication::exit(code); },
      Qt::QueuedConnection);
  window.show();
  window.Start(*parsed.run);
  return QApplication::exec();
}
