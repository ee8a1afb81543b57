#include "core/BlockedStore.h"

#include "core/FileErrors.h"
#include "core/SecurityGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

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
        // A link whose target is missing (a drive not mounted yet) is no
        // removed file: the target may come back with its records.
        if (error == ENOENT && danglingLink(m_file)) {
            m_cause = FileErrors::kDanglingLink;
            return Probe::stillBlocked;
        }
        // Removed: as a missing file at start-up.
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
        if (danglingLink(m_file)) {
            m_cause = FileErrors::kDanglingLink;
            return Probe::stillBlocked;
        }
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
    QSet<QUuid> ids;
    for (const PersonContact &p : std::as_const(mine))
        ids.insert(p.id);
    for (const PersonContact &p : file) {
        if (!ids.contains(p.id) && !deleted.contains(personKey(p))) {
            ids.insert(p.id);
            mine.append(p);
        }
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
        if (ids.contains(m.id) || keys.contains(key) || deleted.contains(key)
            || deleted.contains(m.id.toString(QUuid::WithoutBraces)))
            continue;
        keys.insert(key);
        ids.insert(m.id);
        mine.append(m);
    }
}

QString BlockedStore::notice(const QString &fileObject) const
{
    return QStringLiteral("%1 읽을 수 없습니다: %2.").arg(fileObject, QDir::toNativeSeparators(m_file))
        + QStringLiteral(" %1. 이번 실행의 변경 내용은 저장되지 않습니다. %2.")
              .arg(FileErrors::readCause(m_cause), FileErrors::readAdvice(m_cause));
}

bool BlockedStore::danglingLink(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct ::stat st { };
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return ::stat(name.constData(), &st) != 0 && errno == ENOENT;
}

bool BlockedStore::startVerdict(StableFile::Outcome outcome, int error, const Stamp &stamp, const QString &file,
    const QString &stem, const StoreSaverPtr &saver, const StartWords &words, std::optional<BlockedStore> &block,
    QString &notice)
{
    using StableFile::Outcome;
    // The version that was read (also no file) is the app's own.
    if (saver)
        saver->record(stamp);
    const QString unwritten
        = QStringLiteral(" 파일을 지키기 위해 이번 실행에서는 %1 저장하지 않습니다.").arg(words.kept);
    switch (outcome) {
    case Outcome::read:
        return true;
    case Outcome::missing:
        return false;
    case Outcome::unreadable:
        // Its next save would replace it: a verified copy first, and
        // without one nothing is written this run.
        if (const auto copy = SecurityGuard::backupUnreadableFile(file, stem)) {
            notice = QStringLiteral("%1 읽을 수 없어 새로 시작합니다. 원래 파일은 %2 에 보관했습니다.")
                         .arg(words.plain, QDir::toNativeSeparators(*copy));
            return false;
        }
        block.emplace(file, stem, saver, FileErrors::kBrokenContent, stamp);
        notice = QStringLiteral("%1 읽을 수 없고 사본도 만들지 못했습니다.").arg(words.named) + unwritten;
        return false;
    case Outcome::keepsChanging:
        // Not read whole: nothing says the file is broken, so it is neither
        // copied aside nor replaced.
        block.emplace(file, stem, saver, FileErrors::kKeepsChanging);
        notice = QStringLiteral("다른 프로그램이 계속 바꾸고 있어 %1 온전히 읽지 못했습니다.").arg(words.named)
            + unwritten;
        return false;
    case Outcome::ioError:
        break;
    }
    block.emplace(file, stem, saver, error);
    notice = QStringLiteral("%1 읽지 못했습니다: %2.").arg(words.named, FileErrors::readCause(error)) + unwritten;
    return false;
}
