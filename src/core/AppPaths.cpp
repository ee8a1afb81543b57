#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace AppPaths {

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/TalvikMac");
}

QString audioDir() { return appSupportDir() + QStringLiteral("/Audio"); }
QString modelsDir() { return appSupportDir() + QStringLiteral("/Models"); }
QString voiceCloneDir() { return appSupportDir() + QStringLiteral("/VoiceClone"); }

QString workDir()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString dir = base + QStringLiteral("/talvik-mac");
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

bool ensureDir(const QString &path)
{
    return QDir().mkpath(path);
}

} // namespace AppPaths
