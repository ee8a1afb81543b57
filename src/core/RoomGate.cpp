#include "core/RoomGate.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/statvfs.h>

qint64 RoomGate::roomFor(const QString &path)
{
    // The file system the bytes land on: the folder of the link's final
    // target as the kernel resolves it (realpath of the folder when the file
    // itself does not exist yet).
    QByteArray where;
    char resolved[PATH_MAX];
    const QByteArray encoded = QFile::encodeName(path);
    if (::realpath(encoded.constData(), resolved))
        where = resolved;
    else if (::realpath(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), resolved))
        where = resolved;
    else
        where = QFile::encodeName(QFileInfo(path).absolutePath());
    struct ::statvfs fs { };
    if (::statvfs(where.constData(), &fs) != 0)
        return -1;
    qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    struct ::rlimit limit { };
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = std::min(room, qint64(limit.rlim_cur));
    return room;
}
