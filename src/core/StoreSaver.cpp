#include "core/StoreSaver.h"

#include "core/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace {

// A 64-bit hash of a byte stream fed in pieces of any size: the same bytes
// give the same value however they are cut. Cheap enough to run beside the
// encoder; not meant to stand against a crafted collision.
class ContentHash {
public:
    void add(const char *data, qint64 size)
    {
        m_length += quint64(size);
        while (size > 0 && m_pending > 0) {
            m_tail |= quint64(uchar(*data++)) << (8 * m_pending);
            --size;
            if (++m_pending == 8) {
                mix(m_tail);
                m_tail = 0;
                m_pending = 0;
            }
        }
        for (; size >= 8; data += 8, size -= 8) {
            quint64 word;
            std::memcpy(&word, data, 8);
            mix(word);
        }
        for (; size > 0; --size) {
            m_tail |= quint64(uchar(*data++)) << (8 * m_pending);
            ++m_pending;
        }
    }
    quint64 value() const
    {
        quint64 h = m_h ^ m_length;
        if (m_pending > 0)
            h ^= scramble(m_tail);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 33);
    }

private:
    static quint64 rotl(quint64 x, int r) { return (x << r) | (x >> (64 - r)); }
    static quint64 scramble(quint64 w) { return rotl(w * 0x87c37b91114253d5ULL, 31) * 0x4cf5ad432745937fULL; }
    void mix(quint64 word) { m_h = rotl(m_h ^ scramble(word), 27) * 5 + 0x52dce729; }

    quint64 m_h = 0x9e3779b97f4a7c15ULL;
    quint64 m_length = 0;
    quint64 m_tail = 0;
    int m_pending = 0; // bytes in m_tail, not mixed yet
};

// The hash of the file at `path` as it is now, read whole; none when it
// cannot be read.
std::optional<quint64> hashOfFile(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    ContentHash hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return hash.value();
        hash.add(block.constData(), n);
    }
}

} // namespace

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
    m_written.reset();
}

void StoreSaver::record(const StableFile::Stamp &stamp)
{
    std::lock_guard lock(m_mutex);
    m_known = stamp;
    m_written.reset();
}

void StoreSaver::setWriteStep(WriteStep step)
{
    std::lock_guard lock(m_mutex);
    m_write = std::move(step);
}

void StoreSaver::failedForRoom(const QString &path, int error, qint64 bytes)
{
    m_room.failed(bytes);
    m_roomPath = path;
    m_roomError = error;
}

// The file at its stamp `now` is still the app's own version: only its
// metadata moved since the app last knew it, or it holds the very bytes the
// app last wrote (compared only where the size says they may be).
bool StoreSaver::isOwnVersion(const Stamp &now) const
{
    if (now.sameVersion(m_known))
        return true;
    if (!m_written || m_written->size != qint64(now.size))
        return false;
    const std::optional<quint64> hash = hashOfFile(m_file);
    return hash && *hash == m_written->hash && Stamp::of(m_file).identical(now);
}

// Copies the file as it is now (at the stamp `now`) to
// "<stem>.external.<seconds>.json" beside it through the checked write
// (owner-only), where its size fits. The copy's path, or the errno.
std::pair<QString, int> StoreSaver::keepExternalVersion(const Stamp &now, qint64 seconds)
{
    const QDir dir = QFileInfo(m_file).dir();
    QString copy;
    do {
        copy = dir.filePath(QStringLiteral("%1.external.%2.json").arg(m_stem).arg(seconds++));
    } while (QFileInfo::exists(copy));
    if (const int shortage = RoomGate::shortage(copy, qint64(now.size))) {
        failedForRoom(copy, shortage, qint64(now.size));
        return { QString(), shortage };
    }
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
    if (!result) {
        const int error = readOk ? result.error : EIO;
        if (FileErrors::isDiskFull(error) || error == EFBIG)
            failedForRoom(copy, error, std::max(qint64(now.size), in.size()));
        return { QString(), error };
    }
    return { copy, 0 };
}

StoreSaver::Outcome StoreSaver::save(const std::function<void(Json::Writer &)> &encode, qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    if (!m_room.mayWrite(m_roomPath))
        return Outcome{ m_roomError, 0, QString(), true };
    m_room.clear();

    Outcome out;
    const Stamp now = Stamp::of(m_file);
    if (now.exists && !now.identical(m_known)) {
        if (isOwnVersion(now)) {
            m_known = now;
        } else {
            // Another program's version is kept before ours replaces it.
            const auto [copy, copyError] = keepExternalVersion(now, seconds);
            if (copy.isEmpty()) {
                out.error = copyError;
                return out;
            }
            m_known = now;
            m_written.reset();
            out.keptCopy = copy;
        }
    }

    // Where the room is tight, the content is measured before it is written:
    // a write that cannot fit is not made, so a save never drives the disk
    // to 0 under a running recording, not even the first time.
    const qint64 estimate = std::max(qint64(now.size), m_written ? m_written->size : 0);
    const qint64 room = RoomGate::roomFor(m_file);
    if (room >= 0 && room < 2 * (estimate + RoomGate::kMargin)) {
        qint64 size = 0;
        Json::Writer counter([&size](const char *, qsizetype n) {
            size += n;
            return true;
        });
        encode(counter);
        counter.flush();
        if (size > room) {
            struct ::rlimit limit { };
            const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                && qint64(limit.rlim_cur) < size;
            out.error = limited ? EFBIG : ENOSPC;
            failedForRoom(m_file, out.error, size);
            return out;
        }
    }

    // Every byte of the content is counted, also those past a failed write
    // (which are not written): a failure for want of room knows how much
    // room the next try needs.
    qint64 encoded = 0;
    ContentHash hash;
    const auto result = m_write(m_file, [&encode, &encoded, &hash](QIODevice &device) {
        bool written = true;
        Json::Writer w([&device, &encoded, &hash, &written](const char *data, qsizetype size) {
            encoded += size;
            hash.add(data, size);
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
        m_written = Written{ encoded, hash.value() };
    } else if (FileErrors::isDiskFull(out.error) || out.error == EFBIG) {
        failedForRoom(m_file, out.error, encoded);
    }
    return out;
}
