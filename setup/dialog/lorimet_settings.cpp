#include "lorimet_settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace setup {
namespace {

// An INI value, as the text the operator wrote (an unquoted value with commas reads as a list).
std::string Text(const QSettings& ini, const char* key, const std::string& fallback) {
  const QVariant value = ini.value(QString::fromLatin1(key));
  if (!value.isValid()) return fallback;
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
  return value.toString().toStdString();
}

}  // namespace

QString DefaultSettingsFile() {
  // Only the name is asked for: QSettings writes nothing unless a value is set.
  const QSettings ini(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lorimet"), QStringLiteral("lorimet"));
  return ini.fileName();
}

LorimetSettings LoadSettings(const QString& file) {
  LorimetSettings settings;
  settings.file = file;
  if (!QFileInfo(file).isFile()) return settings;  // no file: every default

  const QSettings ini(file, QSettings::IniFormat);
  ChannelSettings& channel = settings.channel;
  channel.digestUser = Text(ini, "DigestUser", channel.digestUser);
  channel.digestPassword = Text(ini, "DigestPassword", channel.digestPassword);
  channel.ddnsDomain = QString::fromStdString(Text(ini, "DdnsDomain", {})).trimmed().toStdString();
  return settings;
}

}  // namespace setup
