#include "setup/dialog/qt/lorimet_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "setup/dialog/settings_file.h"

namespace setup {

QString DefaultSettingsFile() {
  // Only the name is asked for: QSettings writes nothing unless a value is set.
  const QSettings ini(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lorimet"), QStringLiteral("lorimet"));
  return ini.fileName();
}

LorimetSettings LoadSettings(const QString& file) {
  LorimetSettings settings;
  settings.file = file;
  if (!QFileInfo(file).isFile()) return settings;  // no file: every default
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return settings;
  const QByteArray content = in.readAll();
  settings.channel = ParseSettings(std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
                                   file.toStdString());
  return settings;
}

}  // namespace setup
