#include "core/StoreSaver.h"

#include "core/FileErrors.h"
#include "core/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

// The size and hash of the content `encode` writes, nothing written.
std::pair<qint64, quint64> measure(const std::function<void(Json::Writer &)> &encode)
{
    qint64 size = 0;
    ContentHash hash;
    Json::Writer counter([&](const char *data, qsizetype n) {
        size += n;
        hash.add(data, n);
        return true;
    });
    encode(counter);
    counter.flush();
    return { size, hash.value() };
}

// True when `bytes` are one JSON document, whole (a store file of any
// version of the app); a rewrite caught in the middle is not.
bool wellFormedJson(const QByteArray &bytes)
{
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::MemoryStream stream(bytes.constData(), size_t(bytes.size()));
    return !reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler).IsError();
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
    record(Stamp::of(m_file));
}

void StoreSaver::record(const StableFile::Stamp &stamp)
{
    {
        std::lock_guard lock(m_mutex);
        m_known = stamp;
        m_own.reset();
    }
    if (!stamp.exists)
        return;
    // The read's bytes are hashed where the saves run, ahead of them; the
    // main thread reads no file.
    if (std::weak_ptr<StoreSaver> weak = weak_from_this(); !weak.expired()) {
        FileWriter::shared().append([weak, stamp] {
            if (const auto self = weak.lock())
                self->hashRead(stamp);
        });
    } else {
        hashRead(stamp);
    }
}

// Hashes the file while it is still the version `stamp` names, and keeps
// the hash as the app's own bytes while that is the version it knows.
void StoreSaver::hashRead(const Stamp &stamp)
{
    if (!Stamp::of(m_file).sameVersion(stamp))
        return;
    const std::optional<quint64> hash = hashOfFile(m_file);
    if (!hash || !Stamp::of(m_file).sameVersion(stamp))
        return;
    std::lock_guard lock(m_mutex);
    if (m_known == stamp && !m_own)
        m_own = Own{ qint64(stamp.size), *hash };
}

bool StoreSaver::holdsOwnVersion()
{
    std::lock_guard lock(m_mutex);
    const Stamp now = Stamp::of(m_file);
    if (now.identical(m_known))
        return true;
    if (!now.exists)
        return !m_known.exists;
    if (!isOwnVersion(now))
        return false;
    m_known = now;
    return true;
}

void StoreSaver::setWriteStep(WriteStep step)
{
    std::lock_guard lock(m_mutex);
    m_write = std::move(step);
}

// The file at its stamp `now` is still the app's own version: only its
// metadata moved since the app last knew it, or it holds the very bytes the
// app last read or wrote (compared only where the size says they may be).
bool StoreSaver::isOwnVersion(const Stamp &now) const
{
    if (now.sameVersion(m_known))
        return true;
    const auto sized = [&now](const Own &own) { return own.size == qint64(now.size); };
    if (!(m_own && sized(*m_own)) && std::none_of(m_tried.cbegin(), m_tried.cend(), sized))
        return false;
    const std::optional<quint64> hash = hashOfFile(m_file);
    if (!hash || !Stamp::of(m_file).identical(now))
        return false;
    const auto holds = [&](const Own &own) { return sized(own) && own.hash == *hash; };
    return (m_own && holds(*m_own)) || std::any_of(m_tried.cbegin(), m_tried.cend(), holds);
}

// Content the app composed for a save that did not reach the disk: a file
// that comes to hold just these bytes holds nothing the app did not have.
void StoreSaver::noteTried(qint64 size, quint64 hash)
{
    const Own tried{ size, hash };
    const auto same = [&tried](const Own &o) { return o.size == tried.size && o.hash == tried.hash; };
    if (std::any_of(m_tried.cbegin(), m_tried.cend(), same))
        return;
    if (m_tried.size() >= kTriedKept)
        m_tried.removeFirst();
    m_tried.append(tried);
}

// Reads one version of the file whole through the stable read and copies it
// to "<stem>.external.<seconds>.json" beside it through the checked write
// (owner-only), where the room gate lets it. The copy's path; an empty path
// with 0 when the file went meanwhile (nothing to keep); else the errno
// (FileErrors::kCopyPastSizeLimit for EFBIG), or FileErrors::kKeepsChanging
// when no version stood still long enough to be read whole. A refusal for room is told in `room`.
std::pair<QString, int> StoreSaver::keepExternalVersion(qint64 seconds, RoomGate::Answer &room)
{
    // A version that is no whole JSON document while it is new may be a
    // rewrite caught in a pause: it is read again, as a store is at start-up,
    // until one is whole or the same version has stood for a while (then it
    // is kept as it is: it is the other program's).
    struct Taken {
        StableFile::Outcome outcome = StableFile::Outcome::missing;
        int error = 0;
        Stamp stamp;
        QByteArray bytes;
    };
    const Taken read = StableFile::readDecoded([this] {
        Taken t;
        const StableFile::Result r = StableFile::readWhole(m_file, [&t](size_t size) {
            t.bytes.resize(qsizetype(size));
            return t.bytes.data();
        });
        t.outcome = r.outcome;
        t.error = r.error;
        t.stamp = r.stamp;
        if (t.outcome == StableFile::Outcome::read && !wellFormedJson(t.bytes))
            t.outcome = StableFile::Outcome::unreadable;
        return t;
    });
    const QByteArray &bytes = read.bytes;
    switch (read.outcome) {
    case StableFile::Outcome::read:
    case StableFile::Outcome::unreadable:
        break;
    case StableFile::Outcome::missing:
        return { QString(), 0 };
    case StableFile::Outcome::keepsChanging:
        return { QString(), FileErrors::kKeepsChanging };
    case StableFile::Outcome::ioError:
        return { QString(), read.error != 0 ? read.error : EIO };
    }

    ContentHash hash;
    hash.add(bytes.constData(), bytes.size());
    const quint64 bytesHash = hash.value();
    // A program that writes the same versions again and again (a sync that
    // goes back and forth) has each kept once: a copy still holding these
    // bytes is where this version is kept.
    for (const Kept &kept : std::as_const(m_kept)) {
        if (kept.size == bytes.size() && kept.hash == bytesHash && hashOfFile(kept.path) == bytesHash) {
            m_known = read.stamp;
            m_own = Own{ qint64(bytes.size()), bytesHash };
            return { kept.path, 0 };
        }
    }

    const QDir dir = QFileInfo(m_file).dir();
    QString copy;
    do {
        copy = dir.filePath(QStringLiteral("%1.external.%2.json").arg(m_stem).arg(seconds++));
    } while (QFileInfo::exists(copy));
    // A copy past the file size limit is told as such: no smaller content
    // of the app's gets the save through.
    const auto refusal = [](int error) { return error == EFBIG ? FileErrors::kCopyPastSizeLimit : error; };
    if (const RoomGate::Answer asked = RoomGate::ask(copy, bytes.size()); !asked.fits()) {
        room = asked;
        m_roomFailed = true;
        return { QString(), refusal(asked.error) };
    }
    const auto result = SecurityGuard::writePrivateFile(
        copy, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
    if (!result) {
        if (FileErrors::isDiskFull(result.error) || result.error == EFBIG) {
            m_roomFailed = true;
            if (const RoomGate::Answer asked = RoomGate::ask(copy, bytes.size()); !asked.fits())
                room = asked;
        }
        return { QString(), refusal(result.error) };
    }
    // The version copied is the one the app knows now: its bytes are known
    // too, so a touch of it is no other version.
    m_known = read.stamp;
    m_own = Own{ qint64(bytes.size()), bytesHash };
    m_kept.append(Kept{ qint64(bytes.size()), bytesHash, copy });
    return { copy, 0 };
}

StoreSaver::Outcome StoreSaver::save(const std::function<void(Json::Writer &)> &encode, qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    Outcome out;
    const Stamp now = Stamp::of(m_file);
    if (now.exists && !now.identical(m_known)) {
        if (isOwnVersion(now)) {
            m_known = now;
        } else {
            // Another program's version is kept whole before ours replaces it.
            const auto [copy, copyError] = keepExternalVersion(seconds, out.room);
            if (copyError != 0) {
                // The content stays unwritten; should that program put
                // these very bytes in place, they need no keeping.
                const auto [size, hash] = measure(encode);
                noteTried(size, hash);
                out.error = copyError;
                return out;
            }
            out.keptCopy = copy;
        }
    }

    // The room gate is asked with the size the file has (or last had from
    // the app); where that does not fit, or a save failed for room before,
    // the content is measured and asked with, and not written unless it fits.
    qint64 admitted = std::max<qint64>(now.exists ? qint64(now.size) : 0, m_own ? m_own->size : 0);
    RoomGate::Answer room = m_roomFailed ? RoomGate::Answer{ ENOSPC } : RoomGate::ask(m_file, admitted);
    if (!room.fits()) {
        const auto [size, hash] = measure(encode);
        admitted = size;
        room = RoomGate::ask(m_file, size);
        if (!room.fits()) {
            noteTried(size, hash);
            m_roomFailed = true;
            out.error = room.error;
            out.room = room;
            return out;
        }
    }

    // Every byte of the content is counted, also those past a failed write
    // (which are not written): a failure for want of room knows how much
    // room the next try needs. Bytes past those the gate let through ask it
    // again before they are written.
    qint64 encoded = 0;
    bool composed = false; // the whole content went through the encoder
    ContentHash hash;
    int refused = 0;
    const QString &file = m_file;
    const auto result = m_write(m_file, [&](QIODevice &device) {
        bool written = true;
        qint64 sent = 0;
        Json::Writer w([&](const char *data, qsizetype size) {
            encoded += size;
            hash.add(data, size);
            if (!written)
                return true;
            if (sent + size > admitted) {
                // A step ahead where it fits, else this block alone.
                const qint64 step = std::max<qint64>(size, 1 << 20);
                RoomGate::Answer more = RoomGate::ask(file, step, sent + step);
                if (more.fits()) {
                    admitted = sent + step;
                } else if (step > size && (more = RoomGate::ask(file, size, sent + size)).fits()) {
                    admitted = sent + size;
                } else {
                    refused = more.error;
                    written = false;
                    return true;
                }
            }
            written = device.write(data, size) == size;
            sent += size;
            return true;
        });
        encode(w);
        const bool flushed = w.flush();
        composed = true;
        return flushed && written;
    });
    out.error = refused != 0 ? refused : result.error;
    out.folderSyncError = out.error == 0 ? result.folderSyncError : 0;
    if (out.error == 0) {
        m_known = Stamp::of(m_file);
        m_own = Own{ encoded, hash.value() };
        m_tried.clear();
        m_roomFailed = false;
        return out;
    }
    if (composed)
        noteTried(encoded, hash.value());
    if (FileErrors::isDiskFull(out.error) || out.error == EFBIG) {
        m_roomFailed = true;
        if (const RoomGate::Answer asked = RoomGate::ask(m_file, encoded); !asked.fits())
            out.room = asked;
    }
    return out;
}
