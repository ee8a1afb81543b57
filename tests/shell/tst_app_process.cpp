// The application binary as a user starts it: one running copy per data
// folder, a lock that a killed copy does not keep, and a start-up that clears
// the work files of earlier runs and makes the meeting audio, the models and
// the voice sample private.

#include "ShellFixtures.h"
#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/SingleInstance.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A data folder with a work folder of its own; the sound server of the
// session stays reachable.
struct Home : TempHome {
    Home()
    {
        const QString pulse = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && QFile::exists(pulse))
            qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + pulse));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    }
    QString runtimeDir() const { return path() + QStringLiteral("/runtime"); }
    QString socketPath() const { return SingleInstance::socketPathFor(appSupportDir()); }
};

std::unique_ptr<QProcess> startApp()
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../../talvik"));
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start();
    return p;
}

void endApp(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(kLoadedWaitMs)) {
        p.kill();
        p.waitForFinished();
    }
}

// A store of 1,000 meetings of 500 segments each (about 100 MB), made once.
const QByteArray &heavyStore()
{
    static const QByteArray bytes = [] {
        QList<MeetingRecord> meetings;
        for (int i = 0; i < 1000; ++i) {
            MeetingRecord m = ShellFixtures::meeting(QStringLiteral("주간 제품 회의 %1").arg(i), 3000);
            m.speakers = {QStringLiteral("화자 1"), QStringLiteral("화자 2")};
            m.segments.edit().reserve(500);
            for (int s = 0; s < 500; ++s)
                m.segments.edit().append(TranscriptSegment{QUuid::createUuid(), s * 6.0, s * 6.0 + 5.5,
                                                    s % 2 ? QStringLiteral("화자 2") : QStringLiteral("화자 1"),
                                                    QStringLiteral("이번 주 출시 일정과 베타 사용자 피드백을 함께 검토합니다 %1").arg(s)});
            meetings.append(std::move(m));
        }
        return RecordJson::encodeList(meetings).value_or(QByteArray());
    }();
    return bytes;
}

// The shown main windows ("Talvik") of a process, as X sees them.
QStringList shownMainWindows(qint64 pid)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Talvik$")});
    if (!p.waitForFinished(kLoadedWaitMs))
        return {};
    return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

QString lockOwner(const QString &appSupportDir)
{
    QFile f(appSupportDir + QStringLiteral("/.talvik.lock"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readLine()).trimmed();
}

} // namespace

class tst_AppProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (DISPLAY)");
    }

    // A second start asks the running copy to come forward and ends at once;
    // it neither reads nor writes the stores, so nothing of the first is lost.
    void secondStartHandsOverToTheRunningCopy()
    {
        Home home;
        const QList<MeetingRecord> meetings = {ShellFixtures::meeting(QStringLiteral("주간 회의"), 120),
                                               ShellFixtures::meeting(QStringLiteral("고객 통화"), 60)};
        QVERIFY(ShellFixtures::writeStore(home.appSupportDir(), meetings));
        auto first = startApp();
        auto stop = qScopeGuard([&] { endApp(*first); });
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(home.socketPath()) || first->state() != QProcess::Running, kLoadedWaitMs);
        QCOMPARE(lockOwner(home.appSupportDir()), QString::number(first->processId()));

        auto second = startApp();
        QVERIFY(second->waitForFinished(kLoadedWaitMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);

        endApp(*first);
        QCOMPARE(first->exitCode(), 0);
        QFile store(home.appSupportDir() + QStringLiteral("/meetings.json"));
        QVERIFY(store.open(QIODevice::ReadOnly));
        QCOMPARE(RecordJson::decodeList<MeetingRecord>(store.readAll()), std::optional(meetings));
    }

    // A quit soon after the start, while the meetings are still being read or
    // the window built, leaves the meetings file as it was, byte for byte,
    // and nothing written beside it.
    void earlyQuitLeavesTheStoreAsItWas_data()
    {
        QTest::addColumn<int>("quitAfterMs");
        QTest::newRow("50 ms") << 50;
        QTest::newRow("400 ms") << 400;
    }
    void earlyQuitLeavesTheStoreAsItWas()
    {
        QFETCH(int, quitAfterMs);
        const QByteArray &store = heavyStore();
        QVERIFY(store.size() > 90'000'000);
        Home home;
        const QString file = home.appSupportDir() + QStringLiteral("/meetings.json");
        writeFile(file, store);
        auto app = startApp();
        auto stop = qScopeGuard([&] { endApp(*app); });
        QVERIFY(app->waitForStarted());
        QTest::qWait(quitAfterMs);
        app->terminate();
        QVERIFY(app->waitForFinished(60000));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == store);
        QCOMPARE(QDir(home.appSupportDir())
                     .entryList({QStringLiteral("*meetings*")}, QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("meetings.json")});
    }

    // The lock of a killed copy is taken over by the next start at once.
    void killedCopyLeavesNoLock()
    {
        Home home;
        auto first = startApp();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(home.socketPath()) || first->state() != QProcess::Running, kLoadedWaitMs);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(kLoadedWaitMs));

        auto next = startApp();
        auto stop = qScopeGuard([&] { endApp(*next); });
        QVERIFY(next->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(lockOwner(home.appSupportDir()), QString::number(next->processId()), kLoadedWaitMs);
        QTest::qWait(300);
        QCOMPARE(next->state(), QProcess::Running);
    }

    // A start right after Ctrl+Q, while the quitting copy still holds the
    // lock, waits for that copy to end and opens a window of its own.
    void startRightAfterQuitOpensAWindow()
    {
        Home home;
        auto first = startApp();
        auto stopFirst = qScopeGuard([&] { endApp(*first); });
        QVERIFY(first->waitForStarted());
        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(windows = shownMainWindows(first->processId())).isEmpty() || first->state() != QProcess::Running,
            kLoadedWaitMs);
        QCOMPARE(first->state(), QProcess::Running);
        // Work files the quitting copy removes after its event loop has
        // ended make its last moments long enough to start into.
        const QByteArray leftovers = QFile::encodeName(home.runtimeDir() + QStringLiteral("/talvik-mac/leftovers"));
        QVERIFY(QDir().mkpath(QFile::decodeName(leftovers)));
        for (int i = 0; i < 40000; ++i) {
            const int fd = ::open((leftovers + "/w" + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first()}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
        QTest::qWait(50);
        auto second = startApp();
        auto stopSecond = qScopeGuard([&] { endApp(*second); });
        QVERIFY(second->waitForStarted());

        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QProcess::NotRunning, kLoadedWaitMs);
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            !shownMainWindows(second->processId()).isEmpty() || second->state() != QProcess::Running, kLoadedWaitMs);
        QCOMPARE(second->state(), QProcess::Running);
        QCOMPARE(lockOwner(home.appSupportDir()), QString::number(second->processId()));
    }

    // Work files of a killed run (upload copies, multipart bodies, whisper
    // WAVs, in the work folder and in the fallback one; the part file of an
    // import among the meeting audio) are gone after the next start; audio,
    // models and the voice sample left readable by others are made private.
    void startUpSweepsWorkFilesAndTightensModes()
    {
        Home home;
        const QString work = home.runtimeDir() + QStringLiteral("/talvik-mac");
        const QString fallback = home.path() + QStringLiteral("/cache/talvik-mac");
        const QString audioDir = home.appSupportDir() + QStringLiteral("/Audio");
        const QStringList leftovers = {work + QStringLiteral("/whisper-1A2B.wav"),
                                       work + QStringLiteral("/whisper-out-1A2B.json"),
                                       work + QStringLiteral("/talvik-multipart-3C4D.body"),
                                       work + QStringLiteral("/talvik-mac-uploads/upload-5E6F.m4a"),
                                       fallback + QStringLiteral("/whisper-7A8B.wav"),
                                       audioDir + QStringLiteral("/.import-x.part")};
        for (const QString &f : leftovers)
            writeFile(f, QByteArray(4096, 'x'));
        const QString modelsDir = home.appSupportDir() + QStringLiteral("/Models");
        const QString voiceDir = home.appSupportDir() + QStringLiteral("/VoiceClone");
        const QString recording = audioDir + QStringLiteral("/old.m4a");
        const QString model = modelsDir + QStringLiteral("/ggml-tiny.bin");
        const QString voice = voiceDir + QStringLiteral("/my_voice_ref.m4a");
        writeFile(recording, QByteArray("audio"));
        writeFile(model, QByteArray("lmgg"));
        writeFile(voice, QByteArray("voice"));
        for (const QString &d : {audioDir, modelsDir, voiceDir})
            QVERIFY(QFile::setPermissions(d, QFileDevice::Permissions(0x7755)));
        for (const QString &f : {recording, model, voice})
            QVERIFY(QFile::setPermissions(f, QFileDevice::Permissions(0x6644)));
        QCOMPARE(fileMode(recording), 0644);

        auto app = startApp();
        auto stop = qScopeGuard([&] { endApp(*app); });
        QVERIFY(app->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.socketPath()) || app->state() != QProcess::Running, kLoadedWaitMs);
        for (const QString &f : leftovers)
            QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(f), qPrintable(f), kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileMode(recording), 0600, kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileMode(model), 0600, kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileMode(voice), 0600, kLoadedWaitMs);
        QCOMPARE(fileMode(audioDir), 0700);
        QCOMPARE(fileMode(modelsDir), 0700);
        QCOMPARE(fileMode(voiceDir), 0700);
        QCOMPARE(fileMode(work), 0700);
        QCOMPARE(fileMode(home.socketPath()) & 077, 0);
        QCOMPARE(app->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(tst_AppProcess)
#include "tst_app_process.moc"
