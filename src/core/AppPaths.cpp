/*
 * Builds the paths of the data and work folders, makes files and folders owner-only, tests whether
 * a folder takes writes, and clears leftovers of earlier runs. The data paths all hang off
 * appSupportDir() and are only computed, while workDir() also creates its folder. Nothing is
 * cached, so each call looks at the environment and the disk again.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace AppPaths {

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/TalvikMac");
}

QString audioDir() { return appSupportDir() + QStringLiteral("/Audio"); }
QString modelsDir() { return appSupportDir() + QStringLiteral("/Models"); }
QString voiceCloneDir() { return appSupportDir() + QStringLiteral("/VoiceClone"); }

static QString fallbackWorkDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/talvik-mac");
}

QString workDir()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A variable that names no existing folder counts as unset, so the base itself is never
    // created here.
    const QString dir = base.isEmpty() || !QFileInfo(base).isDir() ? fallbackWorkDir()
                                                                   : base + QStringLiteral("/talvik-mac");
    // mkpath leaves the mode to the umask and accepts a folder that already exists, so the mode is
    // set on every call.
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

bool ensureDir(const QString &path)
{
    return QDir().mkpath(path);
}

bool ensurePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // Only the last folder is narrowed; parents that mkpath had to create keep the mode the umask
    // gave them.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool makeFilePrivate(const QString &path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

void tightenPrivateTree(const QString &dir)
{
    struct ::stat st;
    const QByteArray root = QFile::encodeName(dir);
    // lstat does not follow links, so a `dir` that is itself a symbolic link ends here and its
    // target keeps its mode.
    if (::lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (st.st_mode & 077)
        ::chmod(root.constData(), st.st_mode & 0700);
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray p = QFile::encodeName(it.next());
        if (::lstat(p.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        // Masking with 0700 only takes bits away: a folder at 0755 becomes 0700, a file at 0644
        // becomes 0600, and one at 0400 is not touched.
        if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & 077))
            ::chmod(p.constData(), st.st_mode & 0700);
    }
}

int writableProblem(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (!QFileInfo(dir).isDir()) {
        // The first missing folder on the way tells why it cannot be made.
        QString missing = QDir::cleanPath(dir);
        // Climbs until the parent exists. With only /a present, /a/b/c steps up to /a/b and stops,
        // so the mkdir below fails or succeeds for the folder that matters.
        while (QFileInfo(missing).path() != missing && !QFileInfo(QFileInfo(missing).path()).isDir())
            missing = QFileInfo(missing).path();
        // mkdir is called directly because mkpath reports only true or false, not an errno. EEXIST
        // passes, as the folder may have appeared meanwhile; mkpath then decides.
        if (::mkdir(QFile::encodeName(missing).constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (!QDir().mkpath(dir))
            return EACCES;
    }
    struct ::statvfs fs;
    if (::statvfs(path.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return EROFS;
    // A file without a name disappears with its descriptor, also when the
    // process dies here; file systems without them get a named one.
    int fd = ::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    QByteArray named;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The process id keeps two processes that check the same folder from sharing one file.
        named = path + "/.talvik-write-check-" + QByteArray::number(qint64(::getpid()));
        fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return errno;
    // One page: a full disk refuses it, where an empty file would still fit.
    static const char page[4096] = {};
    int problem = 0;
    ssize_t n;
    do {
        n = ::write(fd, page, sizeof page);
    } while (n < 0 && errno == EINTR);
    // The errno is saved before close and unlink, which may overwrite it. A short write, say 1000
    // of 4096 bytes, sets no errno and is reported as ENOSPC.
    if (n < 0)
        problem = errno;
    else if (n < ssize_t(sizeof page))
        problem = ENOSPC;
    ::close(fd);
    if (!named.isEmpty())
        ::unlink(named.constData());
    return problem;
}

static void sweep(const QString &dir)
{
    QDir d(dir);
    if (!d.exists())
        return;
    const QFileInfoList entries = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        struct ::stat st;
        if (::lstat(QFile::encodeName(e.filePath()).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            continue;
        // The lock files of running copies (SingleInstance): one removed here
        // could be taken by a second copy of a running one.
        if (e.fileName().startsWith(QLatin1String("instance-")) && e.fileName().endsWith(QLatin1String(".lock")))
            continue;
        // isDir() follows links, so without the second test a link to a folder would have its
        // target emptied; this way just the link is removed.
        if (e.isDir() && !e.isSymLink())
            QDir(e.filePath()).removeRecursively();
        else
            QFile::remove(e.filePath());
    }
}

void sweepWorkDirs()
{
    const QString current = workDir();
    sweep(current);
    const QString fallback = fallbackWorkDir();
    // The two are equal when workDir() itself fell back; otherwise the cache folder may still hold
    // files of runs that had no runtime folder.
    if (fallback != current)
        sweep(fallback);
    // An import copies into a hidden part file beside the meeting audio; a
    // killed run leaves it there.
    const QDir audio(audioDir());
    const QStringList parts =
        audio.entryList({QStringLiteral(".import-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : parts)
        QFile::remove(audio.filePath(name));
}

} // namespace AppPaths
