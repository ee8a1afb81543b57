// Start-up in a data folder that cannot be written. One running copy per
// folder still: the lock that a killed run left behind (which the folder does
// not let anyone remove) is no running copy, while the lock of a live copy
// still is. And the start-up look at the folder says why it cannot be written.

#include "support/ScratchMount.h"
#include "support/TestSupport.h"

#include "app/DataFolderCheck.h"
#include "app/SingleInstance.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstdio>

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
        QVERIFY(owner.waitForReadyRead(20000));
        QCOMPARE(owner.readLine().trimmed(), QByteArray("locked"));
        if (!ownerAlive) {
            owner.kill();
            QVERIFY(owner.waitForFinished(10000));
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
    QCoreApplication app(argc, argv);
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
