#include "app/SingleInstance.h"

#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// How long the running copy waits for a start that has connected to say its
// line: a start writes it as soon as it is connected.
constexpr int kRequestWaitMs = 10000;

// The data folder as the kernel resolves it, links and ".." included, so
// that every path to one folder gives one name. A folder not made yet is
// named by its nearest existing parent's resolved path and the rest.
QByteArray canonicalFolder(const QString &dataDir)
{
    QByteArray path = QFile::encodeName(dataDir);
    if (!path.startsWith('/'))
        path.prepend(QFile::encodeName(QDir::currentPath()) + '/');
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    QByteArray rest;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(path.constData(), resolved)) {
            const QByteArray found(resolved);
            return found == "/" && !rest.isEmpty() ? rest : found + rest;
        }
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0)
            return QFile::encodeName(dataDir);
        rest.prepend(path.mid(slash));
        path.truncate(slash);
    }
}

QString folderKey(const QString &dataDir)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalFolder(dataDir), QCryptographicHash::Sha256).toHex().left(16));
}

// Whether `path` is a folder (not a link) of this user that nobody else can
// enter: mode 0700, set so when `fixMode`, unless others could write in it
// (what they may have left there is not trusted).
bool isOwnPrivateFolder(const QByteArray &path, bool fixMode)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct ::stat st { };
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 0777) != 0700)
        ok = fixMode && (st.st_mode & 022) == 0 && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// `path` made (0700) if missing and checked to be this user's own private
// folder.
bool makeOwnPrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnPrivateFolder(path, true);
}

enum class Take { held, busy, refused };

// One try at a lock file: busy when another process holds it, refused when
// the file cannot be made (a read-only or full folder). A lock taken is
// moved into `lock`.
Take tryTake(const QString &path, std::unique_ptr<QLockFile> *lock)
{
    auto candidate = std::make_unique<QLockFile>(path);
    // The lock lasts the whole run, however long: only a dead owner makes it stale.
    candidate->setStaleLockTime(0);
    if (candidate->tryLock(0)) {
        *lock = std::move(candidate);
        return Take::held;
    }
    return candidate->error() == QLockFile::LockFailedError ? Take::busy : Take::refused;
}
} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , m_lockPath(dataDir + QStringLiteral("/.talvik.lock"))
    , m_workLockPath(workLockPathFor(dataDir))
    , m_socketPath(socketPathFor(dataDir))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_deadLockFd >= 0)
        ::close(m_deadLockFd);
}

qint64 SingleInstance::lockOwnerPid() const
{
    qint64 pid = 0;
    QString host;
    QString app;
    QLockFile probe(m_heldElsewhere.isEmpty() ? m_lockPath : m_heldElsewhere);
    return probe.getLockInfo(&pid, &host, &app) ? pid : 0;
}

QString SingleInstance::lockFolder()
{
    return lockFolderIn(QStringLiteral("/run/user"), QStringLiteral("/tmp"));
}

QString SingleInstance::lockFolderIn(const QString &runtimeRoot, const QString &tmpRoot)
{
    // The user's runtime folder that the system makes for each login
    // (whatever XDG_RUNTIME_DIR says in this start's environment), else one
    // in /tmp. Either is taken only as a real folder of this user that no
    // one else can enter: /tmp is everybody's, and a name there may have been
    // taken by another user or be a link to elsewhere.
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    const QByteArray runtime = QFile::encodeName(runtimeRoot) + '/' + uid;
    if (isOwnPrivateFolder(runtime, false)) {
        const QByteArray folder = runtime + "/talvik-mac";
        if (makeOwnPrivateFolder(folder))
            return QFile::decodeName(folder);
    }
    const QByteArray shared = QFile::encodeName(tmpRoot) + "/talvik-" + uid;
    if (makeOwnPrivateFolder(shared))
        return QFile::decodeName(shared);
    qWarning("SingleInstance: %s is not a private folder of this user; the lock goes in the work folder",
        shared.constData());
    return AppPaths::workDir();
}

QString SingleInstance::socketPathFor(const QString &dataDir)
{
    return lockFolder() + QStringLiteral("/instance-") + folderKey(dataDir) + QStringLiteral(".sock");
}

QString SingleInstance::workLockPathFor(const QString &dataDir)
{
    return lockFolder() + QStringLiteral("/instance-") + folderKey(dataDir) + QStringLiteral(".lock");
}

SingleInstance::Outcome SingleInstance::acquire(int answerTimeoutMs)
{
    AppPaths::ensureDir(QFileInfo(m_lockPath).path());
    const QDeadlineTimer deadline(answerTimeoutMs);
    bool told = false; // the warnings below are said once, not on every round
    for (;;) {
        Take data = tryTake(m_lockPath, &m_lock);
        if (data == Take::busy) {
            // QLockFile removes the lock of a dead run itself where the folder
            // allows it; one left in a read-only folder would otherwise count
            // as a copy that never answers.
            switch (takeDeadLock()) {
            case DeadLock::none:
                break;
            case DeadLock::removed:
                continue;
            case DeadLock::held:
                if (!told)
                    qWarning("SingleInstance: %s belongs to a run that has ended and cannot be removed",
                        qPrintable(m_lockPath));
                data = Take::held;
                break;
            }
        }
        if (data == Take::refused) {
            if (!told)
                qWarning("SingleInstance: cannot create %s", qPrintable(m_lockPath));
            // No lock file stands for this folder: a copy running on it
            // answers for it.
            if (forward(deadline))
                return Outcome::forwarded;
        }
        if (data != Take::busy) {
            // The lock folder's lock guards the folder whatever the folder
            // allows; the one that holds it runs.
            const Take work = tryTake(m_workLockPath, &m_workLock);
            if (work != Take::busy) {
                if (work == Take::refused) {
                    qWarning("SingleInstance: cannot create %s", qPrintable(m_workLockPath));
                    if (data == Take::refused)
                        qWarning("SingleInstance: no lock could be made: another start may run beside this one");
                }
                listen();
                return Outcome::primary;
            }
            // A copy that is starting or quitting holds it, or one whose data
            // folder refused it the lock file.
            releaseLocks();
            m_heldElsewhere = m_workLockPath;
        } else {
            m_heldElsewhere = m_lockPath;
        }
        told = true;
        if (forward(deadline))
            return Outcome::forwarded;
        // Not listening yet (starting), or no longer (quitting): a quitting
        // copy lets go of the lock when it ends.
        if (deadline.hasExpired())
            return Outcome::failed;
        QThread::msleep(100);
    }
}

void SingleInstance::releaseLocks()
{
    m_workLock.reset();
    m_lock.reset();
    if (m_deadLockFd >= 0) {
        ::close(m_deadLockFd);
        m_deadLockFd = -1;
    }
}

void SingleInstance::stopListening()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::listen()
{
    // Only the lock holder gets here: a socket left at this path is stale.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
        return false;
    }
    ::chmod(QFile::encodeName(m_socketPath).constData(), 0600);
    // Once the event loop has ended nothing would answer: a start from then
    // on waits for the lock rather than for a reply.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SingleInstance::stopListening);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // The line may come in parts; one that does not come within the
            // wait, or is no request, ends the connection unanswered.
            const auto answer = [this, peer] {
                if (!peer->canReadLine() && peer->bytesAvailable() < qint64(kActivate.size()))
                    return;
                const QByteArray line = peer->readLine(64);
                if (line == kActivate) {
                    peer->write(QByteArrayLiteral("ok\n"));
                    peer->flush();
                    Q_EMIT activationRequested();
                }
                peer->disconnectFromServer();
            };
            connect(peer, &QLocalSocket::readyRead, this, answer);
            QTimer::singleShot(kRequestWaitMs, peer, [peer] { peer->abort(); });
            // What came before the connection was taken is read now.
            answer();
        }
    });
    return true;
}

SingleInstance::DeadLock SingleInstance::takeDeadLock()
{
    // A live copy holds an exclusive flock on its lock file for its whole
    // run, taken before it writes its process id: a file with an id whose
    // flock is free belongs to no one. A copy on another host is not judged.
    qint64 pid = 0;
    QString host;
    QString app;
    QLockFile probe(m_lockPath);
    if (!probe.getLockInfo(&pid, &host, &app) || pid <= 0)
        return DeadLock::none;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return DeadLock::none;
    const QByteArray path = QFile::encodeName(m_lockPath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DeadLock::none;
    // While the flock is held here, QLockFile in another start does not
    // remove the file; one it had already replaced is not this file.
    struct ::stat held;
    struct ::stat named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.constData(), &named) != 0
        || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return DeadLock::none;
    }
    if (::unlink(path.constData()) == 0) {
        ::close(fd);
        return DeadLock::removed;
    }
    // Kept until the end of this run: a later start finds it held.
    m_deadLockFd = fd;
    return DeadLock::held;
}

bool SingleInstance::forward(const QDeadlineTimer &deadline)
{
    const auto remaining = [&] { return int(std::clamp<qint64>(deadline.remainingTime(), 1, INT_MAX)); };
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(remaining()))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(remaining()))
        return false;
    // A copy still starting answers once its event loop runs; one that quits
    // closes the connection unanswered.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(remaining()))
            return false;
    }
    return socket.readLine(16) == QByteArrayLiteral("ok\n");
}
