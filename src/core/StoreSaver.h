#pragma once

#include "core/Json.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/StableFile.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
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
// recorded as the app's own version.
//
// A save that failed for want of room is not tried again while the folder
// (or the process's file size limit) has less room than the content needs
// plus kRoomMargin and the room has not grown since: a retry never fills the
// disk under a running recording. Thread-safe; shared between the main
// thread (record()) and the writer's jobs.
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

    // Room kept free beyond the content's size before a retry is made.
    static constexpr qint64 kRoomMargin = 8 * 1024 * 1024;
    // The bytes a new file in `folder` may take: the free space for this
    // user, within the process's file size limit; -1 when unknown.
    static qint64 roomIn(const QString &folder);

    // Tests: replaces the checked write.
    void setWriteStep(WriteStep step);

private:
    using Stamp = StableFile::Stamp;
    std::pair<QString, int> keepExternalVersion(qint64 seconds) const;

    const QString m_file;
    const QString m_stem;
    std::mutex m_mutex;
    Stamp m_known;
    WriteStep m_write;
    // After a save that failed for want of room: the bytes it needed and the
    // room left once it had failed.
    struct RoomWait {
        int error = 0;
        qint64 needed = 0;
        qint64 roomThen = 0;
    };
    std::optional<RoomWait> m_roomWait;
};

using StoreSaverPtr = std::shared_ptr<StoreSaver>;
