#include "core/BlockedStore.h"

#include "core/FileErrors.h"
#include "core/SecurityGuard.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

BlockedStore::BlockedStore(QString file, QString stem, StoreSaverPtr saver, int cause, const Stamp &broken)
    : m_file(std::move(file))
    , m_stem(std::move(stem))
    , m_saver(std::move(saver))
    , m_cause(cause)
{
    if (cause == FileErrors::kBrokenContent && broken.exists)
        m_broken = broken;
}

void BlockedStore::tookLook(const BlockedStore &looked)
{
    m_cause = looked.m_cause;
    m_broken = looked.m_broken;
}

bool BlockedStore::copyFailed() const
{
    return m_cause == FileErrors::kBrokenContent;
}

BlockedStore::Probe BlockedStore::probeFile()
{
    int error = 0;
    const Stamp now = Stamp::of(m_file, &error);
    if (!now.exists) {
        // Removed (a link to nowhere too): as a missing file at start-up.
        if (error == ENOENT)
            return Probe::gone;
        // Not a regular file: the read says what stands there.
        if (error == 0)
            return Probe::decode;
        m_cause = error;
        return Probe::stillBlocked;
    }
    if (m_broken.exists && now.sameVersion(m_broken)) {
        m_cause = FileErrors::kBrokenContent;
        return Probe::copy;
    }
    return Probe::decode;
}

BlockedStore::Probe BlockedStore::tookRead(StableFile::Outcome outcome, int error, const Stamp &stamp)
{
    using StableFile::Outcome;
    switch (outcome) {
    case Outcome::read:
        // The version read whole is the app's: a change after it is
        // another program's.
        if (m_saver)
            m_saver->record(stamp);
        return Probe::decode;
    case Outcome::missing:
        return Probe::gone;
    case Outcome::keepsChanging:
        m_cause = FileErrors::kKeepsChanging;
        return Probe::stillBlocked;
    case Outcome::ioError:
        m_cause = error;
        return Probe::stillBlocked;
    case Outcome::unreadable:
        break;
    }
    m_broken = stamp;
    m_cause = FileErrors::kBrokenContent;
    return Probe::copy;
}

QString BlockedStore::copyAside()
{
    // The copy asks the room gate with the file's size as it is now.
    const auto copy = SecurityGuard::backupUnreadableFile(m_file, m_stem);
    if (!copy)
        return {};
    // The copied version is the one the next save replaces.
    if (m_saver)
        m_saver->record();
    return *copy;
}

void BlockedStore::mergeMeetings(
    QList<MeetingRecord> &mine, const QList<MeetingRecord> &file, const QSet<QString> &deleted)
{
    QSet<QString> ids;
    for (const MeetingRecord &m : std::as_const(mine))
        ids.insert(m.id);
    for (const MeetingRecord &m : file) {
        if (!ids.contains(m.id) && !deleted.contains(meetingKey(m))) {
            ids.insert(m.id);
            mine.append(m);
        }
    }
}

void BlockedStore::mergePeople(
    QList<PersonContact> &mine, const QList<PersonContact> &file, const QSet<QString> &deleted)
{
    const auto fill = [](QString &into, const QString &from) {
        if (into.isEmpty())
            into = from;
    };
    for (const PersonContact &p : file) {
        if (deleted.contains(personKey(p)))
            continue;
        auto same = std::find_if(mine.begin(), mine.end(),
            [&p](const PersonContact &q) { return q.id == p.id || personKey(q) == personKey(p); });
        if (same == mine.end()) {
            mine.append(p);
            continue;
        }
        // One person: what this run left empty the file still knows.
        fill(same->company, p.company);
        fill(same->role, p.role);
        fill(same->email, p.email);
        fill(same->note, p.note);
        same->meetingCount = std::max(same->meetingCount, p.meetingCount);
        if (p.lastMetAt && (!same->lastMetAt || same->lastMetAt->unixSeconds() < p.lastMetAt->unixSeconds()))
            same->lastMetAt = p.lastMetAt;
    }
}

QString BlockedStore::memoryKey(const MemoryEntry &m)
{
    return m.text + QChar(0x1f) + m.source;
}

void BlockedStore::mergeMemories(QList<MemoryEntry> &mine, const QList<MemoryEntry> &file, const QSet<QString> &deleted)
{
    QSet<QString> keys;
    QSet<QUuid> ids;
    for (const MemoryEntry &m : std::as_const(mine)) {
        keys.insert(memoryKey(m));
        ids.insert(m.id);
    }
    for (const MemoryEntry &m : file) {
        const QString key = memoryKey(m);
        if (ids.contains(m.id) || keys.contains(key) || deleted.contains(key))
            continue;
        keys.insert(key);
        ids.insert(m.id);
        mine.append(m);
    }
}

QString BlockedStore::notice(const QString &fileObject) const
{
    const QString unread = copyFailed() ? QStringLiteral("%1 읽을 수 없고 사본도 만들지 못했습니다: %2.")
                                        : QStringLiteral("%1 읽을 수 없습니다: %2.");
    return unread.arg(fileObject, QDir::toNativeSeparators(m_file))
        + QStringLiteral(" %1. 이번 실행의 변경 내용은 저장되지 않습니다. %2.")
              .arg(FileErrors::readCause(m_cause), FileErrors::readAdvice(m_cause));
}
