#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLockFile;

// One running copy per user and data folder. The copy that runs holds two
// lock files for its whole run, one in the data folder and one for that
// folder in the user's lock folder (lockFolder()), and listens on a local
// socket there; a later start finds a lock held, asks that copy to bring its
// window forward and ends before it reads or writes anything. A data folder
// that refuses the lock file (read-only or full, with no lock file in it)
// leaves the one in the lock folder to guard it, once no running copy has
// answered for the folder. A lock left by a killed process is taken over at
// once; one that the folder does not let go of (a read-only or full folder)
// is kept locked for this run instead, as no live copy holds it. A copy that
// is quitting stops listening, and a start in its last moments waits for its
// lock. Every wait of the hand-over ends: a start's within its time-out, and
// the running copy's for a start's request after a few seconds (a start that
// connects and says nothing is let go).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        primary,   // this process holds the lock: run
        forwarded, // another copy runs and was asked to come forward: exit 0
        failed,    // another copy holds the lock but did not answer
    };

    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands the request to the copy that holds it. While
    // that copy is still starting, or quitting and no longer answering, tries
    // the hand-over and the lock again, for at most `answerTimeoutMs` in all;
    // call it before any window exists.
    Outcome acquire(int answerTimeoutMs = 10000);

    // The application is quitting: later starts no longer get an answer here
    // and wait for the lock instead.
    void stopListening();

    // The process id written in the lock file that was found held, or 0
    // (after `failed`: the copy that does not answer).
    qint64 lockOwnerPid() const;

    QString lockPath() const { return m_lockPath; }
    // The lock in the lock folder, taken after the data folder's.
    QString workLockPath() const { return m_workLockPath; }
    QString socketPath() const { return m_socketPath; }

    // The private folder (0700) where every start of this user finds the
    // locks and sockets of the running copies, whatever its environment
    // says: /run/user/<uid>/talvik-mac while the system keeps the user's
    // runtime folder, else /tmp/talvik-<uid>; the work folder only when
    // neither is this user's own.
    static QString lockFolder();
    // The same choice with other places for /run/user and /tmp.
    static QString lockFolderIn(const QString &runtimeRoot, const QString &tmpRoot);
    // The socket name for a data folder: one per folder as the kernel
    // resolves its path, in the lock folder.
    static QString socketPathFor(const QString &dataDir);
    // The name of the folder's lock in the lock folder.
    static QString workLockPathFor(const QString &dataDir);

Q_SIGNALS:
    // Another start asked for a window (main thread).
    void activationRequested();

private:
    bool listen();
    // One hand-over attempt: false when no copy listens, or when it closes
    // without answering.
    bool forward(const QDeadlineTimer &deadline);
    // A lock file that no live process holds (the lock of a dead run) is
    // removed here; one the folder does not let go of (read-only) is locked
    // here for this run instead.
    enum class DeadLock { none, removed, held };
    DeadLock takeDeadLock();

    void releaseLocks();

    QString m_lockPath;
    QString m_workLockPath;
    QString m_socketPath;
    QString m_heldElsewhere; // the lock last found held by another copy
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLockFile> m_workLock;
    QLocalServer *m_server = nullptr;
    int m_deadLockFd = -1; // the held lock file of a dead run, see takeDeadLock()
};
