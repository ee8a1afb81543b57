#include "core/StoreSaver.h"

#include "core/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

const StoreNames &StoreNames::meetings()
{
    static const StoreNames names{ QStringLiteral("회의 목록"), QStringLiteral("회의 목록을"),
        QStringLiteral("회의 목록과"), QStringLiteral("회의 파일을"),
        QStringLiteral("다른 프로그램이 회의 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.") };
    return names;
}

const StoreNames &StoreNames::people()
{
    static const StoreNames names{ QStringLiteral("사람 목록"), QStringLiteral("사람 목록을"),
        QStringLiteral("사람 목록과"), QStringLiteral("사람 목록 파일을"),
        QStringLiteral("다른 프로그램이 사람 목록 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.") };
    return names;
}

const StoreNames &StoreNames::memories()
{
    static const StoreNames names{ QStringLiteral("메모리"), QStringLiteral("메모리를"), QStringLiteral("메모리와"),
        QStringLiteral("메모리 파일을"),
        QStringLiteral("다른 프로그램이 메모리 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.") };
    return names;
}

const StoreNames &StoreNames::settings()
{
    static const StoreNames names{ QStringLiteral("설정"), QStringLiteral("설정을"), QStringLiteral("설정과"),
        QStringLiteral("설정 파일을"), QString() };
    return names;
}

StoreSaver::StoreSaver(QString file, QString stem)
    : m_file(std::move(file))
    , m_stem(std::move(stem))
    , m_write([](const QString &path, const std::function<bool(QIODevice &)> &fill) {
        return SecurityGuard::writePrivateFile(path, fill);
    })
{
}

void StoreSaver::record()
{
    const Stamp now = Stamp::of(m_file);
    std::lock_guard lock(m_mutex);
    m_known = now;
}

void StoreSaver::record(const StableFile::Stamp &stamp)
{
    std::lock_guard lock(m_mutex);
    m_known = stamp;
}

void StoreSaver::setWriteStep(WriteStep step)
{
    std::lock_guard lock(m_mutex);
    m_write = std::move(step);
}

qint64 StoreSaver::roomIn(const QString &folder)
{
    struct ::statvfs fs { };
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    struct ::rlimit limit { };
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = std::min(room, qint64(limit.rlim_cur));
    return room;
}

// Copies the file as it is now to "<stem>.external.<seconds>.json" beside it
// through the checked write (owner-only). The copy's path, or the errno.
std::pair<QString, int> StoreSaver::keepExternalVersion(qint64 seconds) const
{
    const QDir dir = QFileInfo(m_file).dir();
    QString copy;
    do {
        copy = dir.filePath(QStringLiteral("%1.external.%2.json").arg(m_stem).arg(seconds++));
    } while (QFileInfo::exists(copy));
    QFile in(m_file);
    if (!in.open(QIODevice::ReadOnly))
        return { QString(), EACCES };
    bool readOk = true;
    const auto result = SecurityGuard::writePrivateFile(copy, [&in, &readOk](QIODevice &out) {
        for (;;) {
            const QByteArray block = in.read(1 << 20);
            if (block.isEmpty())
                break;
            if (out.write(block) != block.size())
                return false;
        }
        readOk = in.error() == QFileDevice::NoError;
        return readOk;
    });
    if (!result)
        return { QString(), readOk ? result.error : EIO };
    return { copy, 0 };
}

StoreSaver::Outcome StoreSaver::save(const std::function<void(Json::Writer &)> &encode, qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    const QString folder = QFileInfo(m_file).absolutePath();
    if (m_roomWait) {
        const qint64 room = roomIn(folder);
        if (room >= 0 && room < m_roomWait->needed && room <= m_roomWait->roomThen)
            return Outcome{ m_roomWait->error, 0, QString(), true };
    }

    Outcome out;
    // Another program's version is kept before ours replaces it.
    const Stamp now = Stamp::of(m_file);
    if (now.exists && now != m_known) {
        const auto [copy, copyError] = keepExternalVersion(seconds);
        if (!copy.isEmpty()) {
            m_known = now;
            out.keptCopy = copy;
        } else {
            out.error = copyError;
            return out;
        }
    }

    // Every byte of the content is counted, also those past a failed write
    // (which are not written): a failure for want of room knows how much
    // room the next try needs.
    qint64 encoded = 0;
    const auto result = m_write(m_file, [&encode, &encoded](QIODevice &device) {
        bool written = true;
        Json::Writer w([&device, &encoded, &written](const char *data, qsizetype size) {
            encoded += size;
            if (written)
                written = device.write(data, size) == size;
            return true;
        });
        encode(w);
        return w.flush() && written;
    });
    out.error = result.error;
    out.folderSyncError = result.error == 0 ? result.folderSyncError : 0;
    if (out.error == 0) {
        m_known = Stamp::of(m_file);
        m_roomWait.reset();
    } else if (FileErrors::isDiskFull(out.error) || out.error == EFBIG) {
        m_roomWait = RoomWait{ out.error, encoded + kRoomMargin, roomIn(folder) };
    } else {
        m_roomWait.reset();
    }
    return out;
}
