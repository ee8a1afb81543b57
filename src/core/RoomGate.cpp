/*
 * Weighs a planned write against the process's file size limit and the free space where it lands,
 * and words a refusal for the user. Both ways of asking only look up the file system's figures and
 * hand them, or null, to one shared judgement. Nothing is reserved, so an answer describes only
 * the moment of asking.
 */
#include "core/RoomGate.h"

#include "core/Formatters.h"
#include "core/SecurityGuard.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/statvfs.h>

namespace RoomGate {

namespace {

constexpr qint64 kMaxMargin = 8 * 1024 * 1024;
constexpr qint64 kMiB = 1024 * 1024;

// The process's file size limit; -1 when there is none.
qint64 fileSizeLimit()
{
    struct ::rlimit limit { };
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
}

Answer judge(const struct ::statvfs *fs, qint64 bytes, qint64 fileSize)
{
    Answer out;
    bytes = std::max<qint64>(bytes, 0);
    if (fileSize < 0)
        fileSize = bytes;
    // The size limit comes first and its error stands even on a full disk, since freeing space
    // would not let the file through. It also applies when the file system could not be measured.
    if (const qint64 limit = fileSizeLimit(); limit >= 0 && fileSize > limit) {
        out.error = EFBIG;
        out.needed = fileSize;
        out.limit = limit;
    }
    if (!fs)
        return out;
    out.free = qint64(fs->f_bavail) * qint64(fs->f_frsize);
    if (out.error != 0)
        return out;
    const qint64 margin = marginFor(qint64(fs->f_blocks) * qint64(fs->f_frsize));
    if (out.free - bytes < margin) {
        out.error = ENOSPC;
        out.needed = bytes + margin;
    }
    return out;
}

} // namespace

qint64 marginFor(qint64 total)
{
    if (total <= 0)
        return kMaxMargin;
    // The two meet at 256 MiB: a 64 MiB file system keeps 2 MiB, one of 1 GiB the full 8 MiB.
    return std::min(kMaxMargin, total / 32);
}

Answer askFolder(const QString &folder, qint64 bytes, qint64 fileSize)
{
    struct ::statvfs fs { };
    const bool known = ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0;
    return judge(known ? &fs : nullptr, bytes, fileSize);
}

Answer ask(const QString &path, qint64 bytes, qint64 fileSize)
{
    // The file system the bytes land on: that of the file at the end of the
    // links, as the kernel resolves them, or of its folder while it does not
    // exist yet.
    const QByteArray target = QFile::encodeName(SecurityGuard::writeTarget(path));
    struct ::statvfs fs { };
    bool known = ::statvfs(target.constData(), &fs) == 0;
    if (!known) {
        const qsizetype slash = target.lastIndexOf('/');
        // A file directly under the root needs "/" spelled out, because the text left of its slash
        // is empty.
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
        known = ::statvfs(folder.constData(), &fs) == 0;
    }
    return judge(known ? &fs : nullptr, bytes, fileSize);
}

QString sizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    if (bytes < kMiB)
        return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    if (bytes < 10 * kMiB) {
        // Adding one less than the divisor rounds up: 1 MiB and one byte gives 11 tenths, "1.1
        // MB".
        const qint64 tenths = (bytes * 10 + kMiB - 1) / kMiB;
        return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
    }
    constexpr qint64 kGiBTenth = 1024 * kMiB / 10;
    // Rounded up before formatting, to whole MiB below 1 GiB: 10 MiB and one byte becomes 11 MiB.
    const qint64 up = bytes < 1024 * kMiB ? (bytes + kMiB - 1) / kMiB * kMiB
                                          : (bytes + kGiBTenth - 1) / kGiBTenth * kGiBTenth;
    return Formatters::fileSize(up);
}

QString needText(const Answer &answer, const QString &toDo)
{
    if (answer.error == EFBIG)
        return QStringLiteral("이 앱에 걸린 파일 크기 제한(%1)보다 큰 %2 파일은 쓸 수 없습니다.")
            .arg(sizeText(answer.limit), sizeText(answer.needed));
    if (answer.error != ENOSPC)
        return {};
    return QStringLiteral("%1 빈 공간이 %2 필요합니다.").arg(toDo.isEmpty() ? QStringLiteral("저장하려면") : toDo, sizeText(answer.needed));
}

} // namespace RoomGate
