#pragma once

// What identifies one version of a file on disk, and the questions the app
// asks of two of them. The stable read, the store saver, the blocked-store
// probe and the settings all compare versions through these, so they agree
// on what counts as a change.

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <sys/types.h>

struct Stamp {
    bool exists = false; // a regular file; a folder in its place is no version of it
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;

    static Stamp of(const struct ::stat &st);
    // The file at `path` now, following links; not `exists` when it is gone,
    // cannot be looked at or is no regular file. `error` (when given) gets
    // 0, or the errno of the failed look (ENOENT for a missing file).
    static Stamp of(const QString &path, int *error = nullptr);

    // Nothing about the file moved, its change time included: a read between
    // two such stamps saw one version whole.
    bool identical(const Stamp &other) const { return *this == other; }
    // The same content as far as the file system says: same file, same size,
    // same modification time. Only the change time may differ (a chmod, an
    // extended attribute, a link count), which is no new version.
    bool sameVersion(const Stamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && mtimeNs == other.mtimeNs;
    }
    // Only metadata moved since `other`.
    bool onlyMetadataChanged(const Stamp &other) const { return sameVersion(other) && ctimeNs != other.ctimeNs; }

    // The times carry no part of a second, as on a file system that keeps
    // whole seconds (or two): a change within the same second may leave the
    // stamp as it was.
    bool coarseTimes() const { return exists && (mtimeNs % 1000000000 == 0 || ctimeNs % 1000000000 == 0); }

    bool operator==(const Stamp &) const = default;
};
