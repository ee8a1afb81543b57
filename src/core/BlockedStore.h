#pragma once

#include "core/FileErrors.h"
#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/PersonContact.h"
#include "core/RecordJson.h"
#include "core/Stamp.h"
#include "core/StoreSaver.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// A store file the app does not write this run: it could not be read whole
// at start-up and was not copied aside, so a save could destroy what it
// holds. While it is blocked its list holds only this run's records; a retry
// looks at the file again off the main thread (look()) and tells how the
// block ended, if it did: the file is gone (nothing to keep: this run's
// records are saved), it was read whole (its records are merged with this
// run's, one merge per record type), or its broken bytes were copied aside.
//
// A value: the main thread keeps one for each blocked store and hands a copy
// to the retry, which comes back with what it found.
class BlockedStore {
public:
    // `cause`: why the file was not read (an errno or a FileErrors code);
    // `broken`: the version whose bytes did not decode and whose copy
    // failed (FileErrors::kBrokenContent).
    BlockedStore(QString file, QString stem, StoreSaverPtr saver, int cause, const Stamp &broken = {});

    QString file() const { return m_file; }
    int cause() const { return m_cause; }
    // A copy of the broken file was tried and could not be made.
    bool copyFailed() const;

    enum class Verdict {
        blocked, // still: cause() says why
        gone, // the file was removed: this run's records are the store
        read, // read whole: `records` are the file's
        copied, // its broken bytes were copied to `copy`: this run's records replace it
    };
    template <typename T> struct Look {
        Verdict verdict = Verdict::blocked;
        QList<T> records;
        QString copy;
    };
    template <typename T> using Reader = std::function<RecordJson::StoreRead<T>(const QString &path)>;

    // Looks at the file once (off the main thread; this copy keeps what it
    // found for the next look). Bytes that did not decode are not decoded
    // again until the file changes; their copy is made once the room gate
    // lets the file's size through (SecurityGuard::backupUnreadableFile). A
    // version read whole or copied is the saver's known version.
    template <typename T> Look<T> look(const Reader<T> &read)
    {
        Look<T> out;
        const Probe probe = probeFile();
        if (probe == Probe::gone) {
            out.verdict = Verdict::gone;
            return out;
        }
        if (probe == Probe::decode) {
            RecordJson::StoreRead<T> got = read(m_file);
            switch (tookRead(got.outcome, got.error, got.stamp)) {
            case Probe::gone:
                out.verdict = Verdict::gone;
                return out;
            case Probe::decode:
                out.verdict = Verdict::read;
                out.records = std::move(got.records);
                return out;
            case Probe::stillBlocked:
                return out;
            case Probe::copy:
                break;
            }
        } else if (probe == Probe::stillBlocked) {
            return out;
        }
        out.copy = copyAside();
        if (!out.copy.isEmpty())
            out.verdict = Verdict::copied;
        return out;
    }

    // Takes what a look on a copy of this store found (and left blocked):
    // its cause and what the next look needs; the deletions stay this one's.
    void tookLook(const BlockedStore &looked);

    // What the user deleted while the store was blocked (by key): the
    // file's records with such a key stay out of the merge.
    void forget(const QString &key) { m_deleted.insert(key); }
    const QSet<QString> &deleted() const { return m_deleted; }

    // The merges: this run's records keep their place on top; the file's
    // that this run does not have (by the record type's identity) and the
    // user did not delete follow in the file's order.
    // Meetings by id.
    static void mergeMeetings(
        QList<MeetingRecord> &mine, const QList<MeetingRecord> &file, const QSet<QString> &deleted);
    static QString meetingKey(const MeetingRecord &m) { return m.id; }
    // People by id alone: two people of one name are two, and this run's
    // version of a person the file also has is the newer one.
    static void mergePeople(QList<PersonContact> &mine, const QList<PersonContact> &file, const QSet<QString> &deleted);
    static QString personKey(const PersonContact &p) { return p.id.toString(QUuid::WithoutBraces); }
    // Memories by id, or by text and source (a summary or the sample meeting
    // made again during the block makes the same memories anew).
    static void mergeMemories(QList<MemoryEntry> &mine, const QList<MemoryEntry> &file, const QSet<QString> &deleted);
    static QString memoryKey(const MemoryEntry &m);
    // A forgotten memory stays out by its id as well as by its text: another
    // program may have edited its text in the file meanwhile.
    void forgetMemory(const MemoryEntry &m)
    {
        m_deleted.insert(memoryKey(m));
        m_deleted.insert(m.id.toString(QUuid::WithoutBraces));
    }

    // What the start-up makes of a store's read: the file's records when it
    // was read whole; else the file is copied aside when its bytes do not
    // decode (and the store starts empty), or the store is blocked (a copy
    // that failed, a read that did not end whole, a link to a missing file,
    // a read that did not answer in time). `notice` is what the start says
    // (empty when nothing). The read's version is the saver's known one.
    struct StartWords {
        QString plain; // "회의 파일을"
        QString named; // the same, or with its path: "사람 목록 파일 <file> 을"
        QString kept; // what is not saved while blocked: "회의와 사람 목록을"
    };
    template <typename T> struct Start;
    template <typename T>
    static Start<T> atStart(RecordJson::StoreRead<T> read, const QString &file, const QString &stem,
        const StoreSaverPtr &saver, const StartWords &words);

    // The path is a symbolic link (or a chain of them) whose end is missing.
    static bool danglingLink(const QString &path);
    // A read that found no file where a link to a missing file stands: said
    // as that link, not as a missing store.
    template <typename T> static RecordJson::StoreRead<T> noDanglingLink(RecordJson::StoreRead<T> read, const QString &path)
    {
        if (read.outcome == StableFile::Outcome::missing && danglingLink(path)) {
            read.outcome = StableFile::Outcome::ioError;
            read.error = FileErrors::kDanglingLink;
        }
        return read;
    }

    // The notice, with the read cause and its advice from FileErrors (a file
    // that keeps changing, no permission, a link loop, an I/O error, …):
    // "<fileObject> 읽을 수 없습니다: <file>. <cause>. 이번 실행의 변경 내용은
    // 저장되지 않습니다. <advice>." (the cause of a broken file whose copy
    // failed says so).
    QString notice(const QString &fileObject) const;

private:
    static bool startVerdict(StableFile::Outcome outcome, int error, const Stamp &stamp, const QString &file,
        const QString &stem, const StoreSaverPtr &saver, const StartWords &words, std::optional<BlockedStore> &block,
        QString &notice);
    enum class Probe { gone, decode, copy, stillBlocked };
    Probe probeFile();
    Probe tookRead(StableFile::Outcome outcome, int error, const Stamp &stamp);
    QString copyAside();

    QString m_file;
    QString m_stem;
    StoreSaverPtr m_saver;
    int m_cause = 0;
    // The version whose bytes did not decode (not `exists` when none).
    Stamp m_broken;
    QSet<QString> m_deleted;
};

template <typename T> struct BlockedStore::Start {
    QList<T> records;
    std::optional<BlockedStore> block;
    QString notice;
};

template <typename T>
BlockedStore::Start<T> BlockedStore::atStart(RecordJson::StoreRead<T> read, const QString &file, const QString &stem,
    const StoreSaverPtr &saver, const StartWords &words)
{
    Start<T> out;
    if (startVerdict(read.outcome, read.error, read.stamp, file, stem, saver, words, out.block, out.notice))
        out.records = std::move(read.records);
    return out;
}
