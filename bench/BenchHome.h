#pragma once

// A private home for a benchmark run, so it reads and writes none of the
// user's files.

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>

// Points HOME and the XDG folders (data, config, cache, runtime) below `root`.
inline void pointHomeAt(const QString &root)
{
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    // The sound server stays the one of the session the bench runs in, whose
    // socket the sound library looks for under the runtime folder.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
        if (QFileInfo::exists(socket))
            qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
    }
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
