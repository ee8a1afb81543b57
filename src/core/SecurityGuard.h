#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QIODevice;
class QRegularExpression;

// Rules that keep files, requests and secrets where they belong.
namespace SecurityGuard {

// The file `fileName` inside `folder`, or none when the name could point
// anywhere else (separators, "." or "..", blanks only).
std::optional<QString> safeAudioFileURL(const QString &folder, const QString &fileName);

// The outcome of a file replacement: the errno of the first step that
// failed, or 0 when the new bytes are synced and in place under the final
// name (the rename is the commit: the save is done).
struct WriteResult {
    int error = 0;
    // With error 0: the folder sync after the rename failed with this errno,
    // so the rename may not yet be on the disk. Folders that cannot be synced
    // (EINVAL, ENOTSUP, EOPNOTSUPP) count as synced.
    int folderSyncError = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
};

// Replaces `path` with the bytes, owner-only (mode 0600 from the first byte
// on): every write is checked, the data is synced, only then renamed over the
// old file, and the folder is synced. A `path` that is a symbolic link is
// written through: the file at the end of its links is replaced (keeping its
// mode, with the owner's read and write added; a new one is 0600), and the
// link stays; links that loop fail with ELOOP. On any failure the old file stays as it was and no temporary file is
// left; the temporary file is flock-ed while it exists, so that a sweep of
// leftovers passes it by.
WriteResult writePrivateData(const QByteArray &data, const QString &path);
// The same, with `fill` writing the content into the temporary file; it
// returns false when it could not make all of it (an encode failure counts as
// EINVAL unless a write failed first).
WriteResult writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill);

// Options for the checked write; the defaults are the ones above.
struct WriteOptions {
    // Sync the data and the folder. Off only for scratch files that are
    // never kept.
    bool durable = true;
};
WriteResult writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill,
                             const WriteOptions &options);

// The file a write of `path` replaces: `path`, or the end of its symbolic
// links (which need not exist yet), in a folder as the kernel resolves it
// (never cleaned by the text alone); `path` itself when the links loop.
QString writeTarget(const QString &path);

// Removes what writes of `path` cut off in earlier runs left: the hidden
// temporary files beside it (and beside the end of its links), except any a
// live writer holds.
void sweepInterruptedWrites(const QString &path);
// Removes the files in `folder` whose whole name matches `pattern`, except
// links and the files some process holds an flock on.
void sweepUnheldFiles(const QString &folder, const QRegularExpression &pattern);

// Syncs the data of a finished file to the disk (before a rename puts it in
// place); 0 or the errno.
int syncFileData(const QString &path);

// Copies an unreadable store file byte for byte to "<stem>.corrupted.<unix
// seconds>.json" beside it, owner-only, and checks the copy against the
// original, once the room gate has let its size through. The copy's path,
// or none when no verified copy exists.
std::optional<QString> backupUnreadableFile(const QString &path, const QString &stem);

// The official service's origin: a setting ("talvik.mac.officialServiceOrigin")
// with a built-in default.
QString officialServiceOrigin();
bool isOfficialTalvikOrigin(const QString &server);
bool isSafeEndpointURL(const QString &endpoint);
bool looksLikeSecret(const QString &text);

// Replaces bearer values and common API-token shapes with "[REDACTED]".
QString redactSecrets(const QString &text);

} // namespace SecurityGuard
