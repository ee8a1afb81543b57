#pragma once

#include "core/Json.h"
#include "core/RecordJson.h"
#include "core/RoomGate.h"
#include "core/SecurityGuard.h"
#include "core/StableFile.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

class QIODevice;

// The Korean names of one store, each with the particles it takes, so that
// no text has to work out a particle from the store's kind.
struct StoreNames {
    QString name; // "회의 목록"
    QString object; // "회의 목록을"
    QString joined; // "회의 목록과" (the first of two)
    QString fileObject; // "회의 파일을"
    // "다른 프로그램이 … 바꿔 두었습니다 … %1에 보관했습니다" (%1: the copy)
    QString externalKept;

    static const StoreNames &meetings();
    static const StoreNames &people();
    static const StoreNames &memories();
    static const StoreNames &settings();
};

// One store file's save, on the file writer's thread: a version that another
// program put in place since the app last read or wrote the file is kept
// beside it as "<stem>.external.<seconds>.json" first, then the new content
// replaces the file through the checked write, and what is on disk then is
// recorded as the app's own version. A change of the file's metadata alone
// (a chmod, an extended attribute, a new link), or a file whose bytes are
// still those the app last read or wrote (a touch), is no other version.
//
// The other program's version is read through the stable read (and read
// again while it is no whole JSON document and still new, as a store is at
// start-up) and copied whole, or not at all: a file that keeps changing
// through every try is not copied, and the save says so (the caller blocks
// the store, as a start-up read that met it would).
//
// Every write asks the room gate: where the size the file had does not fit,
// the content is measured first; while it is written, every byte past what
// was asked for asks again, so no write takes the file system below the
// margin. A save refused for room is told with what it needs, and the next
// save (a retry or a further change) measures the content it has then.
// Thread-safe; shared between the main thread (record()) and the writer's jobs.
class StoreSaver : public std::enable_shared_from_this<StoreSaver> {
public:
    StoreSaver(QString file, QString stem);

    struct Outcome {
        // 0 when the new content is in place, else the errno of the step
        // that failed (the old file then stays as it was), or
        // FileErrors::kKeepsChanging: another program kept rewriting the file
        // through every read of its version, so nothing was copied or
        // written; FileErrors::kCopyPastSizeLimit: its version could not be
        // kept under the file size limit, so nothing was written.
        int error = 0;
        // The folder's sync after the rename failed: the content is in place
        // but not known to be on the disk. The save counts as done.
        int folderSyncError = 0;
        // Another program's version, kept here whole before the write.
        QString keptCopy;
        // A save refused for room (ENOSPC or EFBIG): what it needs.
        RoomGate::Answer room;
    };

    // The replacement of the file by `fill`'s content (the checked write).
    using WriteStep
        = std::function<SecurityGuard::WriteResult(const QString &path, const std::function<bool(QIODevice &)> &fill)>;

    template <typename T> Outcome save(const QList<T> &list, qint64 seconds)
    {
        return save([&list](Json::Writer &w) { RecordJson::writeList(w, list); }, seconds);
    }
    Outcome save(const std::function<void(Json::Writer &)> &encode, qint64 seconds);

    // Whether the file still holds the app's own version: the one it last
    // read or wrote (or the same bytes), or still no file where it knew
    // none. False once another program replaced, rewrote or removed it.
    // Reads the file where only its bytes can tell: run it where the saves
    // run.
    bool holdsOwnVersion();

    // The file as it is now is the app's own version (after a read).
    void record();
    // The version a read took whole is the app's own: a change since it is
    // another program's, one of its metadata alone is not. Its bytes are
    // hashed (on the file writer's thread where this saver is shared), so
    // that a touch before the first save is known for what it is.
    void record(const StableFile::Stamp &stamp);
    QString file() const { return m_file; }

    // Tests: replaces the checked write.
    void setWriteStep(WriteStep step);

private:
    using Stamp = StableFile::Stamp;
    bool isOwnVersion(const Stamp &now) const;
    std::pair<QString, int> keepExternalVersion(qint64 seconds, RoomGate::Answer &room);
    void hashRead(const Stamp &stamp);

    const QString m_file;
    const QString m_stem;
    std::mutex m_mutex;
    Stamp m_known;
    WriteStep m_write;
    // The bytes of the version the app last read or wrote, while that is
    // what it knows of the file: a file of the same size and hash holds
    // the app's own bytes.
    struct Own {
        qint64 size = 0;
        quint64 hash = 0;
    };
    std::optional<Own> m_own;
    // The content of the saves that failed since the last that reached the
    // disk (the newest few): bytes of the app's own, though never written
    // by it.
    static constexpr qsizetype kTriedKept = 8;
    QList<Own> m_tried;
    void noteTried(qint64 size, quint64 hash);
    // A write failed for room, or was refused for it: the next save
    // measures its content before anything is written.
    bool m_roomFailed = false;
    // The copies of other programs' versions this saver made, by their
    // bytes: a version whose bytes a copy holds already is not copied again.
    struct Kept {
        qint64 size = 0;
        quint64 hash = 0;
        QString path;
    };
    QList<Kept> m_kept;
};

using StoreSaverPtr = std::shared_ptr<StoreSaver>;
