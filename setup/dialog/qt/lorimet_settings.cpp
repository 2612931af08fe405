#include "setup/dialog/qt/lorimet_settings.h"

#include <QSettings>

namespace setup {

std::string DefaultSettingsFile() {
  // Only the name is asked for: QSettings writes nothing unless a value is set.
  const QSettings ini(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lorimet"), QStringLiteral("lorimet"));
  return ini.fileName().toStdString();
}

}  // namespace setup
