#pragma once

#include "core/Json.h"
#include "core/RecordJson.h"
#include "core/RoomGate.h"
#include "core/SecurityGuard.h"
#include "core/StableFile.h"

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
// still those the app last wrote (a touch), is no other version.
//
// Every write asks the room gate first: the copy of another program's
// version is written only where its size fits, where room is tight the new
// content is measured and written only if it fits, and after a write failed
// for want of room nothing is written until the file system it lands on
// (within the process's file size limit) holds the bytes it needs plus the
// margin; growth of the free space alone never lets a retry fill the disk
// under a running recording. Thread-safe; shared between the main thread (record())
// and the writer's jobs.
class StoreSaver {
public:
    StoreSaver(QString file, QString stem);

    struct Outcome {
        // 0 when the new content is in place, else the errno of the step
        // that failed (the old file then stays as it was).
        int error = 0;
        // The folder's sync after the rename failed: the content is in place
        // but not known to be on the disk. The save counts as done.
        int folderSyncError = 0;
        // Another program's version, kept here before the write.
        QString keptCopy;
        // Not tried: still too little room since the last failure (`error`
        // is that failure's).
        bool waitingForRoom = false;
    };

    // The replacement of the file by `fill`'s content (the checked write).
    using WriteStep
        = std::function<SecurityGuard::WriteResult(const QString &path, const std::function<bool(QIODevice &)> &fill)>;

    template <typename T> Outcome save(const QList<T> &list, qint64 seconds)
    {
        return save([&list](Json::Writer &w) { RecordJson::writeList(w, list); }, seconds);
    }
    Outcome save(const std::function<void(Json::Writer &)> &encode, qint64 seconds);

    // The file as it is now is the app's own version (after a read).
    void record();
    // The version a read took whole is the app's own: a change since it is
    // another program's.
    void record(const StableFile::Stamp &stamp);
    QString file() const { return m_file; }

    // The room gate's margin and measure, for callers that ask it themselves.
    static constexpr qint64 kRoomMargin = RoomGate::kMargin;
    static qint64 roomIn(const QString &folder) { return RoomGate::roomFor(folder); }

    // Tests: replaces the checked write.
    void setWriteStep(WriteStep step);

private:
    using Stamp = StableFile::Stamp;
    bool isOwnVersion(const Stamp &now) const;
    std::pair<QString, int> keepExternalVersion(const Stamp &now, qint64 seconds);
    void failedForRoom(const QString &path, int error, qint64 bytes);

    const QString m_file;
    const QString m_stem;
    std::mutex m_mutex;
    Stamp m_known;
    WriteStep m_write;
    // What the app last wrote to the file, while that is what it knows of
    // it: a file of the same size and hash holds the app's own bytes.
    struct Written {
        qint64 size = 0;
        quint64 hash = 0;
    };
    std::optional<Written> m_written;
    // After a write failed for want of room: where the bytes were to land,
    // and the error it failed with.
    RoomGate m_room;
    QString m_roomPath;
    int m_roomError = 0;
};

using StoreSaverPtr = std::shared_ptr<StoreSaver>;
