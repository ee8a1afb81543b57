#include "core/SecurityGuard.h"

#include "core/RoomGate.h"

#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SecurityGuard {

std::optional<QString> safeAudioFileURL(const QString &folder, const QString &fileName)
{
    const QString name = fileName.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    const QString dir = QDir::cleanPath(folder);
    const QString full = QDir::cleanPath(dir + QLatin1Char('/') + name);
    if (QFileInfo(full).path() != dir)
        return std::nullopt;
    return full;
}

namespace {

// An unbuffered device over a file descriptor: each write goes to the file at
// once, in full or not at all as far as the caller is concerned, and the
// errno of the first failure is kept.
class CheckedWriteDevice : public QIODevice {
public:
    explicit CheckedWriteDevice(int fd) : m_fd(fd) { QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    int writeError() const { return m_error; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (m_error != 0)
            return -1;
        qint64 left = len;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(std::min<qint64>(left, qint64(1) << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that takes nothing on a regular file means no room.
                m_error = n == 0 ? ENOSPC : errno;
                return -1;
            }
            data += n;
            left -= n;
        }
        return len;
    }

private:
    int m_fd;
    int m_error = 0;
};

// Syncs a folder so that a rename inside it lasts; 0 or the errno. File
// systems that cannot sync a folder count as done.
int syncFolder(const QByteArray &folder)
{
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    int error = 0;
    if (::fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
        error = errno;
    ::close(dir);
    return error;
}

// The folder part of an absolute path ("/" for a file at the root).
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The end of the symbolic links from the absolute `path` (a missing file
// ends them); 0, or ELOOP / ENAMETOOLONG.
int followLinks(QByteArray path, QByteArray &end)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct ::stat st { };
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            end = path;
            return 0;
        }
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (n < 0) {
            end = path;
            return 0;
        }
        if (n >= link.size())
            return ENAMETOOLONG;
        link.truncate(n);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
    return ELOOP;
}

// `path` made absolute against the working folder, as the kernel reads it:
// no "." or ".." is taken out, since one after a linked folder leads out of
// the link's target, not back to where the text says.
QByteArray absoluteAsGiven(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.startsWith('/'))
        return name;
    return QFile::encodeName(QDir::currentPath()) + '/' + name;
}

// The file a write of the absolute `path` replaces: the end of its links,
// with its folder as the kernel resolves it (no link and no "..", so that
// scratch files land beside the real file whatever the links went through);
// the folder stays as written while it cannot be resolved. 0, or the errno
// that ends the links (ELOOP, ENAMETOOLONG).
int resolveTarget(const QByteArray &path, QByteArray &target)
{
    QByteArray end;
    if (const int error = followLinks(path, end))
        return error;
    const QByteArray folder = folderOf(end);
    const QByteArray base = end.mid(folder.size() == 1 ? 1 : folder.size() + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.constData(), resolved))
        target = (qstrcmp(resolved, "/") == 0 ? QByteArray() : QByteArray(resolved)) + '/' + base;
    else
        target = end;
    return 0;
}

// The hidden temporary names of writes that replace a file called `name`.
QRegularExpression tempNamesOf(const QString &name)
{
    return QRegularExpression(QStringLiteral("\\A\\.%1\\.tmp-[0-9a-f]{1,16}\\z").arg(QRegularExpression::escape(name)));
}

} // namespace

QString writeTarget(const QString &path)
{
    QByteArray target;
    if (resolveTarget(absoluteAsGiven(path), target) != 0)
        return path;
    return QFile::decodeName(target);
}

void sweepUnheldFiles(const QString &folder, const QRegularExpression &pattern)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer holds its file locked from its creation until it is
        // renamed away; the name is checked to be still this file.
        struct ::stat opened { };
        struct ::stat named { };
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
            && ::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
}

void sweepInterruptedWrites(const QString &path)
{
    const QFileInfo file(path);
    sweepUnheldFiles(file.absolutePath(), tempNamesOf(file.fileName()));
    const QFileInfo target(writeTarget(path));
    if (target.absoluteFilePath() != file.absoluteFilePath())
        sweepUnheldFiles(target.absolutePath(), tempNamesOf(target.fileName()));
}

WriteResult writePrivateData(const QByteArray &data, const QString &path)
{
    return writePrivateFile(path, [&data](QIODevice &f) { return f.write(data) == data.size(); });
}

WriteResult writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill)
{
    return writePrivateFile(path, fill, WriteOptions{});
}

WriteResult writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill,
                             const WriteOptions &options)
{
    // A link is written through, to the file at its end, as a link kept in
    // a dotfiles folder or pointing into a synced one is meant to be.
    const QByteArray given = absoluteAsGiven(path);
    QByteArray finalName;
    if (const int error = resolveTarget(given, finalName))
        return WriteResult{ error };
    // The app's own files are owner-only; a file it reaches through a link
    // is another's to set, and keeps its mode (readable by its owner at
    // least, so that the app can read back what it wrote).
    mode_t mode = 0600;
    struct ::stat existing { };
    struct ::stat givenSt { };
    const bool linkedFile = ::lstat(given.constData(), &givenSt) == 0 && S_ISLNK(givenSt.st_mode)
        && ::stat(finalName.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (linkedFile)
        mode = (existing.st_mode & 0777) | 0600;
    const QByteArray folder = folderOf(finalName);
    const QByteArray baseName = finalName.mid(folder.size() == 1 ? 1 : folder.size() + 1);
    // The temporary file sits beside the target (a rename never crosses file
    // systems), hidden, owner-only from its creation on, and locked while it
    // exists: a start-up sweep removes only temporary files nobody holds.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = (folder.size() == 1 ? QByteArray() : folder) + '/' + '.' + baseName + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return WriteResult{errno};
        if (fd < 0)
            continue;
        // A sweep that took the file between its creation and the lock has
        // removed it, or is about to: another name then. A file system
        // without locks leaves the file unlocked.
        struct ::stat opened { };
        struct ::stat named { };
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool held = (locked || errno != EWOULDBLOCK) && ::fstat(fd, &opened) == 0
            && ::lstat(temp.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (!held) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return WriteResult{EEXIST};

    int error = 0;
    // The lock lasts until the rename has taken the name away: a second
    // descriptor of the same open file keeps it past the checked close.
    const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0)
        error = errno;
    // A umask that takes the owner's bits away would leave a file we cannot
    // read back.
    if (error == 0 && ::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0) {
        CheckedWriteDevice device(fd);
        const bool filled = fill(device);
        if (device.writeError() != 0)
            error = device.writeError();
        else if (!filled)
            error = EINVAL;
    }
    if (error == 0 && options.durable && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && linkedFile) {
        // The file at the link's end is swapped with ours, which fails where
        // it went away meanwhile (its drive unmounted, a sync taking it
        // back): no file is made where the link pointed at nothing. The
        // replaced version, now under the temporary name, goes with it.
        if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, finalName.constData(), RENAME_EXCHANGE) == 0) {
            ::unlink(temp.constData());
            temp.clear();
        } else if (errno == ENOENT) {
            error = FileErrors::kDanglingLink;
        } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
            error = errno;
        }
        // A file system that cannot swap takes the plain rename below.
    }
    if (error == 0 && !temp.isEmpty() && ::rename(temp.constData(), finalName.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.constData());
    if (lock >= 0)
        ::close(lock);
    if (error != 0)
        return WriteResult{error};
    // The rename has put the synced bytes in place: the save is done, even
    // when the folder cannot be confirmed on the disk.
    WriteResult result;
    if (options.durable)
        result.folderSyncError = syncFolder(folder);
    return result;
}

int syncFileData(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

std::optional<QString> backupUnreadableFile(const QString &path, const QString &stem)
{
    const QFileInfo info(path);
    const qint64 seconds = qint64(std::floor(Clock::instance()->now().unixSeconds()));
    const QString backup = info.dir().filePath(QStringLiteral("%1.corrupted.%2.json").arg(stem).arg(seconds));
    // Made only where the room gate lets the file's size through.
    if (!RoomGate::ask(backup, info.size()).fits())
        return std::nullopt;
    QFile::remove(backup);
    if (!QFile::copy(path, backup))
        return std::nullopt;
    QFile a(path), b(backup);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
        return std::nullopt;
    QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return backup;
}

QString officialServiceOrigin()
{
    return Settings::value(QStringLiteral("talvik.mac.officialServiceOrigin"),
                           QStringLiteral("https://talvik.app"))
        .toString();
}

bool isOfficialTalvikOrigin(const QString &server)
{
    const QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    const QString official = QUrl(officialServiceOrigin()).host().toLower();
    if (host.isEmpty() || official.isEmpty())
        return false;
    return host == official || host == QLatin1String("api.") + official;
}

bool isSafeEndpointURL(const QString &endpoint)
{
    const QString trimmed = endpoint.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http")) {
        const QString host = url.host().toLower();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
            || host == QLatin1String("::1");
    }
    return false;
}

static int graphemeCount(const QString &s)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (f.toNextBoundary() != -1)
        ++n;
    return n;
}

bool looksLikeSecret(const QString &text)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1String("-----BEGIN ")) && t.contains(QLatin1String("PRIVATE KEY-----")))
        return true;
    static const char *const prefixes[] = {
        "sk-",          // OpenAI secret keys
        "sk_live_",     // Stripe live secret keys
        "sk_test_",     // Stripe test secret keys
        "ghp_",         // GitHub personal access tokens
        "gho_",         // GitHub OAuth access tokens
        "ghu_",         // GitHub user-to-server tokens
        "cfat_",        // Cloudflare account API tokens
        "AKIA",         // AWS access key IDs
        "xoxb-",        // Slack bot tokens
        "xoxp-",        // Slack user tokens
        "Bearer ",      // HTTP bearer credentials
        "eyJ",          // JSON Web Tokens: base64url of {"
    };
    if (graphemeCount(t) < 20)
        return false;
    for (const char *p : prefixes) {
        if (t.startsWith(QLatin1String(p)))
            return true;
    }
    return false;
}

QString redactSecrets(const QString &text)
{
    // The bearer token part also takes the base64 characters + / = so no tail is left.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("Bearer\\s+[A-Za-z0-9._\\-+/=]+")),
        QRegularExpression(QStringLiteral("sk-[A-Za-z0-9_\\-]{12,}")),
        QRegularExpression(QStringLiteral("ghp_[A-Za-z0-9]{20,}")),
        QRegularExpression(QStringLiteral("cfat_[A-Za-z0-9_\\-]{16,}")),
        QRegularExpression(QStringLiteral("AKIA[A-Z0-9]{16}")),
    };
    QString out = text;
    for (const auto &re : patterns) {
        if (re.isValid())
            out.replace(re, QStringLiteral("[REDACTED]"));
    }
    return out;
}

} // namespace SecurityGuard
