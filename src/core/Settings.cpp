#include "core/Settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace Settings {

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/TalvikMac/settings.ini");
}

static QSettings open()
{
    return QSettings(filePath(), QSettings::IniFormat);
}

QVariant value(const QString &key, const QVariant &fallback)
{
    return open().value(key, fallback);
}

bool contains(const QString &key)
{
    return open().contains(key);
}

void setValue(const QString &key, const QVariant &v)
{
    QSettings s = open();
    s.setValue(key, v);
    s.sync();
}

void remove(const QString &key)
{
    QSettings s = open();
    s.remove(key);
    s.sync();
}

QStringList stringList(const QString &key, const QStringList &fallback)
{
    QSettings s = open();
    if (!s.contains(key))
        return fallback;
    return s.value(key).toStringList();
}

bool boolean(const QString &key, bool fallback)
{
    QSettings s = open();
    if (!s.contains(key))
        return fallback;
    const QVariant v = s.value(key);
    return v.toString() == QLatin1String("true") || v.toString() == QLatin1String("1") || v.toBool();
}

} // namespace Settings
