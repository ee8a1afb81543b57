// Start-up in a data folder that cannot be written. One running copy per
// folder still: the lock that a killed run left behind (which the folder does
// not let anyone remove) is no running copy, while the lock of a live copy
// still is; a folder that refuses the lock file altogether is guarded by the
// lock in the work folder. And the start-up look at the folder says why it
// cannot be written.

#include "support/FileFixtures.h"
#include "support/ScratchMount.h"
#include "support/TestSupport.h"

#include "app/DataFolderCheck.h"
#include "app/SingleInstance.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kChildEnv = "TALVIK_LOCK_CHILD";

// Takes the lock file named by the environment as a running copy does and
// keeps it until its input closes.
int lockChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(qgetenv(kChildEnv)));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 2;
    std::puts("locked");
    std::fflush(stdout);
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readAll();
    return 0;
}

const char *const kInstanceChild = "TALVIK_INSTANCE_CHILD";

// Starts as the application does on the data folder named by the
// environment: says its outcome on a line, and when it runs, sweeps the work
// folder as the application then does, says "activated" for each later start
// that hands over to it, and ends when its input closes.
int instanceChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(qEnvironmentVariable(kInstanceChild));
    const SingleInstance::Outcome outcome = instance.acquire(kLoadedWaitMs);
    std::puts(outcome == SingleInstance::Outcome::primary   ? "primary"
            : outcome == SingleInstance::Outcome::forwarded ? "forwarded"
                                                            : "failed");
    std::fflush(stdout);
    if (outcome != SingleInstance::Outcome::primary)
        return 0;
    AppPaths::sweepWorkDirs();
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] {
        std::puts("activated");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

std::unique_ptr<QProcess> startInstanceChild(const QString &dataDir)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kInstanceChild), dataDir);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(), QStringList());
    return p;
}

} // namespace

Q_DECLARE_METATYPE(SingleInstance::Outcome)

class tst_SingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dataFolderProblem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("errnum");
        QTest::addColumn<QString>("cause"); // in the notice
        QTest::newRow("writable") << "plain" << 0 << QString();
        QTest::newRow("read-only") << "read-only" << EROFS << QStringLiteral("폴더가 읽기 전용입니다");
        QTest::newRow("full") << "full" << ENOSPC << QStringLiteral("디스크 공간이 부족합니다");
        QTest::newRow("not yet made, under a read-only folder") << "missing" << EROFS
                                                                << QStringLiteral("폴더가 읽기 전용입니다");
    }

    void dataFolderProblem()
    {
        QFETCH(QString, kind);
        QFETCH(int, errnum);
        QFETCH(QString, cause);
        TempHome home;
        const QString base = home.path() + QStringLiteral("/disk");
        QVERIFY(QDir().mkpath(base));
        QString dir = base + QStringLiteral("/TalvikMac");
        QVERIFY(QDir().mkpath(dir));
        std::unique_ptr<ScratchMount> mount;
        QString why;
        if (kind == QLatin1String("read-only") || kind == QLatin1String("missing")) {
            if (kind == QLatin1String("missing"))
                dir = base + QStringLiteral("/TalvikMac/not/yet");
            mount = ScratchMount::readOnly(base, &why);
        } else if (kind == QLatin1String("full")) {
            mount = ScratchMount::tmpfs(base, 64 * 1024, &why);
            if (mount) {
                QVERIFY(QDir().mkpath(dir));
                QFile filler(base + QStringLiteral("/filler"));
                QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
                const QByteArray page(4096, 'x');
                while (filler.write(page) > 0) {
                }
            }
        }
        if (kind != QLatin1String("plain") && !mount)
            QSKIP(qPrintable(why));
        QCOMPARE(AppPaths::writableProblem(dir), errnum);
        // The look leaves nothing behind.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (errnum) {
            const QString notice = DataFolderCheck::notice(dir, errnum);
            QVERIFY2(notice.contains(dir) && notice.contains(cause), qPrintable(notice));
        }
    }

    // No lock file and a folder that will not take one (read-only, full):
    // the first start runs, and a later start, or one at the same moment,
    // hands over to it, also once the folder takes files again, through
    // another path to the folder (a link), or with another runtime folder
    // (none) in its environment.
    void folderRefusingTheLockFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("second"); // when the second start comes
        QTest::addColumn<QString>("how"); // the second start's path to the folder and environment
        QTest::newRow("read-only, later") << "read-only"
                                          << "later"
                                          << "same";
        QTest::newRow("read-only, at once") << "read-only"
                                            << "at once"
                                            << "same";
        QTest::newRow("full, later") << "full"
                                     << "later"
                                     << "same";
        QTest::newRow("read-only, once writable again") << "read-only"
                                                        << "writable again"
                                                        << "same";
        QTest::newRow("read-only, later, through a link") << "read-only"
                                                          << "later"
                                                          << "link";
        QTest::newRow("read-only, at once, through a link") << "read-only"
                                                            << "at once"
                                                            << "link";
        QTest::newRow("read-only, later, without XDG_RUNTIME_DIR") << "read-only"
                                                                   << "later"
                                                                   << "no runtime folder";
        QTest::newRow("full, at once, without XDG_RUNTIME_DIR") << "full"
                                                                << "at once"
                                                                << "no runtime folder";
    }

    void folderRefusingTheLockFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, second);
        QFETCH(QString, how);
        TempHome home;
        // A work folder of this test's own, shared with its starts.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + QStringLiteral("/runtime")));
        const QString dir = home.appSupportDir();
        QVERIFY(QDir().mkpath(dir));
        // The second start's path to the folder: through a link when asked for.
        QString secondDir = dir;
        if (how == QLatin1String("link")) {
            secondDir = home.path() + QStringLiteral("/link");
            QVERIFY(QFile::link(dir, secondDir));
        }
        // The second start's environment, from where it starts on.
        const auto secondStartsHere = [&how] {
            if (how == QLatin1String("no runtime folder"))
                qunsetenv("XDG_RUNTIME_DIR");
        };
        QString why;
        std::unique_ptr<ScratchMount> mount;
        if (kind == QLatin1String("read-only")) {
            mount = ScratchMount::readOnly(dir, &why);
        } else {
            mount = ScratchMount::tmpfs(dir, 64 * 1024, &why);
            if (mount) {
                QFile filler(dir + QStringLiteral("/filler"));
                QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
                const QByteArray page(4096, 'x');
                while (filler.write(page) > 0) { }
            }
        }
        if (!mount)
            QSKIP(qPrintable(why));
        const QString lockPath = SingleInstance(dir).lockPath();
        QVERIFY(!QFile::exists(lockPath));

        std::vector<std::unique_ptr<QProcess>> starts;
        auto stop = qScopeGuard([&starts] {
            for (auto &p : starts) {
                p->closeWriteChannel();
                if (!p->waitForFinished(kLoadedWaitMs))
                    p->kill();
                p->waitForFinished();
            }
        });
        auto outcomeOf = [](QProcess &p) {
            QByteArray line;
            if (QTest::qWaitFor([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, kLoadedWaitMs)
                && p.canReadLine())
                line = p.readLine().trimmed();
            return line;
        };
        starts.push_back(startInstanceChild(dir));
        QProcess *running = starts.back().get();
        if (second == QLatin1String("at once")) {
            secondStartsHere();
            starts.push_back(startInstanceChild(secondDir));
            const QByteArray a = outcomeOf(*starts[0]);
            const QByteArray b = outcomeOf(*starts[1]);
            QVERIFY2((a == "primary" && b == "forwarded") || (a == "forwarded" && b == "primary"), a + " / " + b);
            running = (a == "primary" ? starts[0] : starts[1]).get();
            QProcess *other = (a == "primary" ? starts[1] : starts[0]).get();
            // It may have ended (and been reaped) while the other's line was
            // awaited: waitForFinished() is false for a process already done.
            QVERIFY2(other->state() == QProcess::NotRunning || other->waitForFinished(kLoadedWaitMs),
                "the start that handed over did not end");
            QCOMPARE(other->exitStatus(), QProcess::NormalExit);
            QCOMPARE(other->exitCode(), 0);
        } else {
            QCOMPARE(outcomeOf(*running), QByteArray("primary"));
            // The sweep of the work folder after the start keeps the lock there.
            QVERIFY(QFile::exists(SingleInstance::workLockPathFor(dir)));
            if (second == QLatin1String("writable again"))
                mount.reset();
            secondStartsHere();
            SingleInstance later(secondDir);
            QCOMPARE(later.acquire(kLoadedWaitMs), SingleInstance::Outcome::forwarded);
        }
        QVERIFY2(QTest::qWaitFor([running] { return running->canReadLine(); }, kLoadedWaitMs),
            "the running copy did not say that the second start reached it");
        QCOMPARE(running->readLine().trimmed(), QByteArray("activated"));
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(!QFile::exists(lockPath));
    }

    // The running copy answers a start whose request comes in parts, and
    // lets go of one that connects and says nothing, so that neither side
    // of the hand-over waits without end.
    void requestToTheRunningCopy_data()
    {
        QTest::addColumn<QList<QByteArray>>("parts"); // written one after another, with a pause
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("activated");
        QTest::newRow("whole") << QList<QByteArray>{ "activate\n" } << QByteArray("ok\n") << true;
        QTest::newRow("in two parts") << QList<QByteArray>{ "acti", "vate\n" } << QByteArray("ok\n") << true;
        QTest::newRow("something else") << QList<QByteArray>{ "quit now\n" } << QByteArray() << false;
        QTest::newRow("nothing") << QList<QByteArray>{} << QByteArray() << false;
    }

    void requestToTheRunningCopy()
    {
        QFETCH(QList<QByteArray>, parts);
        QFETCH(QByteArray, answer);
        QFETCH(bool, activated);
        TempHome home;
        const QString dir = home.appSupportDir();
        QVERIFY(QDir().mkpath(dir));
        SingleInstance running(dir);
        QCOMPARE(running.acquire(kLoadedWaitMs), SingleInstance::Outcome::primary);
        int activations = 0;
        connect(&running, &SingleInstance::activationRequested, this, [&activations] { ++activations; });

        QLocalSocket start;
        QByteArray heard;
        connect(&start, &QLocalSocket::readyRead, this, [&start, &heard] { heard += start.readAll(); });
        start.connectToServer(running.socketPath());
        QVERIFY(start.waitForConnected(kLoadedWaitMs));
        for (const QByteArray &part : parts) {
            start.write(part);
            QVERIFY(start.waitForBytesWritten(kLoadedWaitMs));
            QTest::qWait(300); // the running copy sees the part alone
        }
        // Either side ends the connection: after the answer, or unanswered.
        QVERIFY2(QTest::qWaitFor([&start] { return start.state() == QLocalSocket::UnconnectedState; }, kLoadedWaitMs),
            "the running copy kept the connection open");
        QCOMPARE(heard, answer);
        QCOMPARE(activations, activated ? 1 : 0);
    }

    // The locks and sockets go in one folder per user whatever the
    // environment says: the user's runtime folder that the system keeps,
    // else one in /tmp. Either is taken only as a real folder of the user
    // that no one else can enter; a name in /tmp that another user took, or
    // a link planted there, is never used or followed.
    void lockFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<QString>("runtime"); // the user's folder under the runtime root
        QTest::addColumn<QString>("tmp"); // "talvik-<uid>" in the shared temporary folder
        QTest::addColumn<QString>("chosen");
        QTest::newRow("the runtime folder") << "private" << "missing" << "runtime";
        QTest::newRow("a runtime folder open to others") << "open" << "missing" << "tmp";
        QTest::newRow("a runtime folder of another user") << "another user's" << "missing" << "tmp";
        QTest::newRow("no runtime folder") << "missing" << "missing" << "tmp";
        QTest::newRow("no runtime folder, the one in tmp left open") << "missing" << "open" << "tmp";
        QTest::newRow("no runtime folder, the one in tmp writable by others") << "missing" << "writable" << "work folder";
        QTest::newRow("no runtime folder, a link in tmp") << "missing" << "link" << "work folder";
        QTest::newRow("no runtime folder, another user's in tmp") << "missing" << "another user's" << "work folder";
    }

    void lockFolderIsTheUsersOwn()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, tmp);
        QFETCH(QString, chosen);
        TempHome home;
        const QString uid = QString::number(::geteuid());
        const QString runRoot = home.path() + QStringLiteral("/run-user");
        const QString tmpRoot = home.path() + QStringLiteral("/tmp");
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(runRoot) && QDir().mkpath(tmpRoot) && QDir().mkpath(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
        const auto make = [](const QString &path, const QString &how) {
            const QByteArray name = QFile::encodeName(path);
            if (how == QLatin1String("missing"))
                return true;
            if (how == QLatin1String("link"))
                return QFile::link(QFileInfo(path).path() + QStringLiteral("/../elsewhere"), path);
            if (::mkdir(name.constData(), 0700) != 0)
                return false;
            if (how == QLatin1String("open"))
                return ::chmod(name.constData(), 0755) == 0;
            if (how == QLatin1String("writable"))
                return ::chmod(name.constData(), 0777) == 0;
            if (how == QLatin1String("another user's"))
                return ::chown(name.constData(), 65534, 65534) == 0;
            return true;
        };
        if ((runtime == QLatin1String("another user's") || tmp == QLatin1String("another user's")) && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(make(runRoot + QLatin1Char('/') + uid, runtime));
        QVERIFY(make(tmpRoot + QStringLiteral("/talvik-") + uid, tmp));

        const QString folder = SingleInstance::lockFolderIn(runRoot, tmpRoot);
        const QString expected = chosen == QLatin1String("runtime") ? runRoot + QLatin1Char('/') + uid + QStringLiteral("/talvik-mac")
            : chosen == QLatin1String("tmp")                          ? tmpRoot + QStringLiteral("/talvik-") + uid
                                                                       : AppPaths::workDir();
        QCOMPARE(folder, expected);
        struct ::stat st { };
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // Nothing was made or changed where a link pointed.
        QCOMPARE(fileMode(elsewhere), 0755);
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void lockInReadOnlyFolder_data()
    {
        QTest::addColumn<bool>("ownerAlive");
        QTest::addColumn<SingleInstance::Outcome>("outcome");
        QTest::newRow("left by a killed run") << false << SingleInstance::Outcome::primary;
        QTest::newRow("held by a live copy") << true << SingleInstance::Outcome::failed;
    }

    void lockInReadOnlyFolder()
    {
        QFETCH(bool, ownerAlive);
        QFETCH(SingleInstance::Outcome, outcome);
        TempHome home;
        const QString dir = home.appSupportDir();
        QVERIFY(QDir().mkpath(dir));
        SingleInstance probe(dir);

        QProcess owner;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildEnv), probe.lockPath());
        owner.setProcessEnvironment(env);
        owner.start(QCoreApplication::applicationFilePath(), {});
        auto stop = qScopeGuard([&] {
            owner.kill();
            owner.waitForFinished();
        });
        QVERIFY(owner.waitForReadyRead(kLoadedWaitMs));
        QCOMPARE(owner.readLine().trimmed(), QByteArray("locked"));
        if (!ownerAlive) {
            owner.kill();
            QVERIFY(owner.waitForFinished(kLoadedWaitMs));
        }
        QString why;
        const auto readOnly = ScratchMount::readOnly(dir, &why);
        if (!readOnly)
            QSKIP(qPrintable(why));
        QVERIFY(QFile::exists(probe.lockPath()));

        SingleInstance instance(dir);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(instance.acquire(1500), outcome);
        if (outcome == SingleInstance::Outcome::primary) {
            // At once, not after waiting for an answer that cannot come.
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(QFile::exists(instance.socketPath()));
            // The dead run's lock now stands for this copy: another start in
            // this folder finds it held.
            SingleInstance other(dir);
            QCOMPARE(other.acquire(300), SingleInstance::Outcome::failed);
        } else {
            QCOMPARE(instance.lockOwnerPid(), owner.processId());
        }
    }
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty(kChildEnv))
        return lockChild(argc, argv);
    if (!qEnvironmentVariableIsEmpty(kInstanceChild))
        return instanceChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
