#include "core/RoomGate.h"

#include "core/SecurityGuard.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/statvfs.h>

namespace {

// The process's file size limit; -1 when there is none.
qint64 fileSizeLimit()
{
    struct ::rlimit limit { };
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
}

} // namespace

qint64 RoomGate::roomFor(const QString &path)
{
    // The file system the bytes land on: that of the file at the end of the
    // links, as the kernel resolves them, or of its folder while it does not
    // exist yet.
    const QByteArray target = QFile::encodeName(SecurityGuard::writeTarget(path));
    struct ::statvfs fs { };
    if (::statvfs(target.constData(), &fs) != 0) {
        const qsizetype slash = target.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
        if (::statvfs(folder.constData(), &fs) != 0)
            return -1;
    }
    qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (const qint64 limit = fileSizeLimit(); limit >= 0)
        room = std::min(room, limit);
    return room;
}

int RoomGate::shortage(const QString &path, qint64 bytes)
{
    const qint64 room = roomFor(path);
    if (room < 0 || room >= bytes + kMargin)
        return 0;
    const qint64 limit = fileSizeLimit();
    return limit >= 0 && limit < bytes + kMargin ? EFBIG : ENOSPC;
}
