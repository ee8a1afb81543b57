#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The user defaults: one INI file under the XDG config folder
// ($XDG_CONFIG_HOME/TalvikMac/settings.ini), keys as "talvik.mac.<name>".
namespace Settings {

QString filePath();
QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);
// A one-element list reads back from INI as a plain string: always use this for lists.
QStringList stringList(const QString &key, const QStringList &fallback = {});
bool boolean(const QString &key, bool fallback);

} // namespace Settings
