#pragma once

// The one rule for writing after a failure for want of room: once a write
// of a file failed because the disk (or the process's file size limit) was
// full, nothing is written to it again until the file system of its final
// target holds the known size plus a margin. Growth of the free space alone
// never lets a write through, so a retry never drives the disk to 0 under a
// running recording. Not thread-safe: each owner guards its own gate.

#include <QString>
#include <QtGlobal>

class RoomGate {
public:
    // Room kept free beyond the content's size before a write is tried again.
    static constexpr qint64 kMargin = 8 * 1024 * 1024;

    // The bytes a new file written at `path` (a file, not a folder; links are
    // followed to the file they end at) may take: the free space for this user
    // on the file system it lands on, within the process's file size limit;
    // -1 when unknown.
    static qint64 roomFor(const QString &path);

    // A write of `bytes` to `path` failed for want of room.
    void failed(qint64 bytes) { m_needed = bytes + kMargin; }
    // A write went through: no wait is pending any more.
    void clear() { m_needed = 0; }
    bool waiting() const { return m_needed > 0; }
    qint64 needed() const { return m_needed; }
    // True when no failure for room is pending, or the room at `path` now
    // holds what the failed write needs (an unknown room lets it through).
    bool mayWrite(const QString &path) const
    {
        if (m_needed <= 0)
            return true;
        const qint64 room = roomFor(path);
        return room < 0 || room >= m_needed;
    }
    // Before a write of `bytes` with no failure behind it: true when the room
    // at `path` holds them plus the margin (an unknown room lets it through).
    static bool fits(const QString &path, qint64 bytes)
    {
        const qint64 room = roomFor(path);
        return room < 0 || room >= bytes + kMargin;
    }
    // The errno a write of `bytes` to `path` is refused with for want of
    // room before it is tried: ENOSPC, or EFBIG where the process's file size
    // limit is what falls short; 0 when it fits (or the room is unknown).
    static int shortage(const QString &path, qint64 bytes);

private:
    qint64 m_needed = 0;
};
