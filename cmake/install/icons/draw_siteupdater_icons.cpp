// Writes the site updater's menu icons for Linux desktops, drawn by the code that draws its
// window's icon, so that the menu and the window show the same picture:
//
//   draw_siteupdater_icons OUTPUT_FOLDER SIZE...
//
// writes OUTPUT_FOLDER/hicolor/SIZExSIZE/apps/siteupdater.png for each SIZE (8-bit RGBA PNG).
// Needs no display: it draws on Qt's offscreen platform.
#include <QDir>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QPixmap>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "siteupdater/qt/program_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: draw_siteupdater_icons OUTPUT_FOLDER SIZE...\n", stderr);
    return 64;
  }
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 1024) {
      std::fprintf(stderr, "draw_siteupdater_icons: '%s' is no icon size (1 to 1024)\n", argv[i]);
      return 64;
    }
    sizes.push_back(static_cast<int>(size));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A build step says nothing unless it fails: Qt's notes about the session it runs in (no
  // runtime folder in a build machine's environment) are dropped.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
  });
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (const int size : sizes) {
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
    const QString file = folder + QStringLiteral("/siteupdater.png");
    if (!QDir().mkpath(folder) || !siteupdater::DrawSiteUpdaterIcon(size).toImage().save(file, "PNG")) {
      std::fprintf(stderr, "draw_siteupdater_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
