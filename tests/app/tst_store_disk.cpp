// The stores when the disk refuses them or another program changes them:
// nothing the user did is lost, and the window says why.

#include "app/AppState.h"
#include "core/IniFormat.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/StoreSaver.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/BarToolsStore.h"
#include "services/ModelHubStore.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StoreSaveBanner.h"
#include "ui/shell/TalvikMacApp.h"
#include "FileFixtures.h"
#include "RecordFixtures.h"
#include "ScratchMount.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using RecordFixtures::meeting;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(kLoadedWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes into `path` until the file system has no byte left.
void fillUp(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(64 * 1024, 'f');
    while (f.write(block) == block.size()) { }
    for (int n = 4096; n > 0; n /= 2) {
        while (f.write(block.constData(), n) == n) { }
    }
}

// A folder that takes no more bytes, made one of three ways: a small tmpfs
// of its own, filled up (root only); the same tmpfs elsewhere, reached
// through links from the folder (a store linked onto a full USB stick); or
// a file size limit on the process, for which the test's row runs in a
// child process of the test so that the limit binds nothing else (any
// user). The tmpfs holds more than a store needs plus the room a retry
// waits for. Undone with the object.
class FullDisk {
public:
    enum Kind { tmpfs, sizeLimit, linkedTmpfs };
    FullDisk(Kind kind, const QString &folder)
        : m_kind(kind)
        , m_folder(folder)
        , m_landing(kind == linkedTmpfs ? QFileInfo(folder).path() + QStringLiteral("/stick") : folder)
    {
        QDir().mkpath(folder);
        QDir().mkpath(m_landing);
        if (kind == tmpfs || kind == linkedTmpfs) {
            m_ready = ::geteuid() == 0
                && run(QStringLiteral("mount"),
                    { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                        QStringLiteral("size=16m,mode=0700"), QStringLiteral("tmpfs"), m_landing });
            if (kind == linkedTmpfs) {
                // Each link leads to a store (a link to a missing file is
                // a drive not mounted yet, and blocks its store).
                for (const char *name : { "/meetings.json", "/people.json", "/memories.json" }) {
                    QFile target(m_landing + QLatin1String(name));
                    m_ready = m_ready && target.open(QIODevice::WriteOnly) && target.write("[]") == 2;
                    target.close();
                    m_ready = m_ready && QFile::link(m_landing + QLatin1String(name), folder + QLatin1String(name));
                }
            }
        } else {
            // A write past the limit fails with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            m_ready = ::getrlimit(RLIMIT_FSIZE, &m_limit) == 0;
        }
    }
    ~FullDisk()
    {
        if (m_kind != sizeLimit && m_ready)
            run(QStringLiteral("umount"), { m_landing });
        if (m_kind == sizeLimit && m_ready)
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
    }
    bool ready() const { return m_ready; }
    // Where the stores' bytes land.
    QString landing() const { return m_landing; }
    void fill()
    {
        if (m_kind != sizeLimit) {
            fillUp(m_landing + QStringLiteral("/filler"));
            return;
        }
        // Smaller than any store with a record in it.
        struct rlimit small = m_limit;
        small.rlim_cur = 64;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    // Gives back `bytes` of room.
    void grow(qint64 bytes)
    {
        if (m_kind != sizeLimit) {
            QFile filler(m_landing + QStringLiteral("/filler"));
            QVERIFY(filler.resize(filler.size() - bytes));
            return;
        }
        struct rlimit more { };
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &more) == 0);
        more.rlim_cur += rlim_t(bytes);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &more) == 0);
    }
    void free()
    {
        if (m_kind != sizeLimit)
            QVERIFY(QFile::remove(m_landing + QStringLiteral("/filler")));
        else
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &m_limit) == 0);
    }
    // What a save refused by it is said with.
    QString refusal() const
    {
        return m_kind != sizeLimit
            ? QStringLiteral("디스크 공간이 부족합니다. 공간을 비우면 자동으로 다시 저장합니다.")
            : QStringLiteral("파일 크기 제한을 넘었습니다. 내용을 줄이거나 파일 크기 제한(ulimit -f)을 늘리면 자동으로 "
                             "다시 저장합니다.");
    }
    // What a save is refused with while another program's version it must
    // keep first has no room (under a file-size limit, a smaller content of
    // the app's does not help).
    QString copyRefusal() const
    {
        return m_kind != sizeLimit
            ? refusal()
            : QStringLiteral("다른 프로그램이 바꿔 둔 파일을 먼저 보관해야 하는데, 그 파일이 파일 크기 제한을 "
                             "넘습니다. 파일 크기 제한(ulimit -f)을 늘리면 그 파일을 보관하고 자동으로 다시 "
                             "저장합니다. 이 앱에 걸린 파일 크기 제한(");
    }

    static void addRows(bool linked = false)
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("tmpfs") << int(tmpfs);
        QTest::newRow("file size limit") << int(sizeLimit);
        if (linked)
            QTest::newRow("linked onto a tmpfs") << int(linkedTmpfs);
    }

private:
    Kind m_kind;
    QString m_folder;
    QString m_landing;
    bool m_ready = false;
    struct rlimit m_limit { };
};

constexpr char kChildVariable[] = "TALVIK_TEST_SIZE_LIMIT_CHILD";

// The rows with a file size limit run in a child process: true in that child
// (and for the other rows), where the test goes on; in the parent the child's
// run is checked and the test ends there.
bool rowRunsHere(int kind)
{
    if (kind != FullDisk::sizeLimit || qEnvironmentVariableIsSet(kChildVariable))
        return true;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("%1:%2").arg(
            QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag())) });
    const bool ended = child.waitForFinished(4 * kLoadedWaitMs);
    const QByteArray output = child.readAll();
    [&] {
        const bool passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        if (!passed || output.contains("SKIP")) {
            // A failure message is cut at 1 KiB; the child's output goes whole.
            std::fprintf(
                stderr, "--- the child's output ---\n%s--- end of the child's output ---\n", output.constData());
            std::fflush(stderr);
        }
        QVERIFY2(passed,
            ended ? "the child run of this row failed (its output is above)"
                  : "the child run of this row did not end (its output is above)");
        QVERIFY2(!output.contains("SKIP"), "the child run of this row skipped (its output is above)");
    }();
    return false;
}

// Once there is room again: true when every refused save is written. Each
// look moves the clock on by one retry period, as the app's own clock would
// go on: a save whose refusal came in only after the last retry (on a busy
// machine, a settings write made while the disk was full) is tried again.
bool savedAfterRetries(ManualClock &clock, const AppState &state)
{
    clock.advance(AppState::kSaveRetryMs);
    return state.storeSaveProblem().isEmpty();
}

// The names of the files made in a folder from the construction on.
class MadeFiles {
public:
    explicit MadeFiles(const QString &folder)
        : m_events(folder, IN_CREATE)
    {
    }
    bool ready() const { return m_events.ready(); }
    QStringList take()
    {
        QStringList names = m_events.take();
        names.removeAll(QString());
        return names;
    }

private:
    FileEvents m_events;
};

} // namespace

class TestStoreDisk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TalvikTheme::applyApplicationLook(*qApp); }
    void externalVersionIsKept_data();
    void externalVersionIsKept();
    void fullDiskKeepsChangesUntilSaved_data();
    void fullDiskKeepsChangesUntilSaved();
    void retryWaitsForRoom_data();
    void retryWaitsForRoom();
    void externalVersionWaitsForRoom_data();
    void externalVersionWaitsForRoom();
    void metadataChangeIsNoVersion_data();
    void metadataChangeIsNoVersion();
    void quitQuestionFollowsTheSaves_data();
    void quitQuestionFollowsTheSaves();
    void unconfirmedSaveCountsAsDone_data();
    void unconfirmedSaveCountsAsDone();
    void blockedStoreIsSaidAndKept_data();
    void blockedStoreIsSaidAndKept();
    void danglingLinkIsNoRemovedFile_data();
    void danglingLinkIsNoRemovedFile();
    void deletedAfterABlockStaysDeleted_data();
    void deletedAfterABlockStaysDeleted();
    void unchangedStoreIsNotRewritten();
    void quitAfterOneStoreUnblocks_data();
    void quitAfterOneStoreUnblocks();
    void signalQuitDoesNotAsk_data();
    void signalQuitDoesNotAsk();
    void refusedSettingsAreSaid();

    // The room rule and the other program's versions, as the saves ask them.
    void touchBeforeFirstSaveKeepsNoCopy();
    void smallerContentIsSavedAtTheNextRetry_data();
    void smallerContentIsSavedAtTheNextRetry();
    void appStartsUnderFileSizeLimit();
    void rewritingProgramBlocksTheStore();
};

void TestStoreDisk::externalVersionIsKept_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("inPlace"); // rewritten in place, else replaced by a rename
    QTest::addColumn<QString>("notice");
    const QString meetings
        = QStringLiteral("다른 프로그램이 회의 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.");
    const QString people
        = QStringLiteral("다른 프로그램이 사람 목록 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.");
    QTest::newRow("meetings replaced") << QStringLiteral("meetings") << false << meetings;
    QTest::newRow("meetings rewritten") << QStringLiteral("meetings") << true << meetings;
    QTest::newRow("people replaced") << QStringLiteral("people") << false << people;
    QTest::newRow("memories replaced")
        << QStringLiteral("memories") << false
        << QStringLiteral("다른 프로그램이 메모리 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.");
}

// Another program's version of a store is kept beside it before the app's
// next save replaces it, and said once.
void TestStoreDisk::externalVersionIsKept()
{
    QFETCH(QString, stem);
    QFETCH(bool, inPlace);
    QFETCH(QString, notice);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000300.5));
    const QString file = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".json");
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    writeFile(home.appSupportDir() + QStringLiteral("/memories.json"), "[]");
    AppState state;
    QCOMPARE(state.meetings().size(), 1);
    // A change to every store (a store that did not change is not written).
    const auto change = [&state](const QString &text) {
        state.loadDemoMeeting();
        state.addPerson(text, QString());
        MeetingRecord m = meeting(QStringLiteral("m"), QStringLiteral("회의"));
        m.decisions = { text };
        state.barTools()->ingestMemories(m);
    };

    const QByteArray theirs = stem == QLatin1String("meetings") ? *RecordJson::encodeList(QList<MeetingRecord>{
                                  meeting(QStringLiteral("b"), QStringLiteral("다른 프로그램의 회의")),
                                  meeting(QStringLiteral("c"), QStringLiteral("또 하나")) })
                                                                : QByteArray("[]\n");
    if (inPlace) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(theirs), theirs.size());
    } else {
        writeFile(file + QStringLiteral(".new"), theirs);
        QVERIFY(
            ::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(), QFile::encodeName(file).constData())
            == 0);
    }

    change(QStringLiteral("새 사람"));
    state.flushStore();
    const QString kept = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".external.1800000300.json");
    QCOMPARE(readFile(kept), theirs);
    QCOMPARE(fileMode(kept), 0600);
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage().value_or(QString()), notice.arg(QDir::toNativeSeparators(kept)), kLoadedWaitMs);
    // The app's own version is what the store holds now.
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(state.meetingsFile()))->value(1).title,
        QStringLiteral("앱의 회의"));
    QCOMPARE(
        RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name, QStringLiteral("새 사람"));
    QCOMPARE(BarToolsStore::decodeMemories(readFile(state.barTools()->memoryFile()))->value(0).text,
        QStringLiteral("새 사람"));

    // The app's own writes are not another program's: no second copy.
    clock.advance(5000);
    change(QStringLiteral("또 한 사람"));
    state.flushStore();
    const QStringList copies = QDir(home.appSupportDir()).entryList({ QStringLiteral("*.external.*") });
    QCOMPARE(copies, QStringList{ QFileInfo(kept).fileName() });
}

// On a full disk: an edit keeps the old file, the window says why until the
// save succeeds, freeing space saves every edit with no further step, and a
// quit with a failed save asks rather than dropping it.
void TestStoreDisk::fullDiskKeepsChangesUntilSaved_data()
{
    FullDisk::addRows();
}

void TestStoreDisk::fullDiskKeepsChangesUntilSaved()
{
    QFETCH(int, kind);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000400));
    const QByteArray oldMeetings
        = *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("기존 회의")) });
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), oldMeetings);
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = app.openMainWindow();
        w->resize(960, 640);
        StoreSaveBanner *banner = w->shell()->saveBanner();
        QVERIFY(!banner->isVisible());

        disk.fill();
        state.loadDemoMeeting();
        state.addPerson(QStringLiteral("새 사람"), QString());
        // One notice for every store (the sample meeting also brings
        // memories), with the cause and what to do, once each has failed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            state.storeSaveProblem().startsWith(QStringLiteral("회의 목록, 사람 목록, 메모리를 저장하지 못했습니다: ")),
            qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
        state.flushStore();
        QCOMPARE(readFile(state.meetingsFile()), oldMeetings);
        QCOMPARE(readFile(state.peopleFile()), QByteArray("[]"));
        const QString problem = state.storeSaveProblem();
        QVERIFY2(problem.contains(disk.refusal()), qPrintable(problem));
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kLoadedWaitMs);
        QCOMPARE(banner->text(), problem);
        QCOMPARE(banner->accessibleName(), problem);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(banner);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::AlertMessage);
        // A later toast does not take its place.
        state.showToast(QStringLiteral("다른 알림"));
        QCOMPARE(banner->text(), problem);

        // Space comes back: the retry saves both edits by itself.
        disk.free();
        QTRY_VERIFY2_WITH_TIMEOUT(savedAfterRetries(clock, state), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
        state.flushStore();
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name,
            QStringLiteral("새 사람"));
        QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(state.meetingsFile()))->size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), kLoadedWaitMs);

        // A quit while a save fails asks; "다시 시도" once there is room saves and quits.
        disk.fill();
        state.addPerson(QStringLiteral("마지막 사람"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
        app.quit();
        QTRY_VERIFY_WITH_TIMEOUT(
            app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible(), kLoadedWaitMs);
        QMessageBox *question = app.unsavedChangesQuestion();
        QVERIFY(question->text().startsWith(QStringLiteral("저장하지 못한 변경 내용이 있습니다")));
        QCOMPARE(question->windowModality(), Qt::WindowModal);
        auto *retry = question->findChild<QPushButton *>(QStringLiteral("retrySave"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("다시 시도"));
        QCOMPARE(question->findChild<QPushButton *>(QStringLiteral("quitWithoutSaving"))->text(),
            QStringLiteral("저장하지 않고 종료"));
        // Still no room: asked again, nothing lost.
        retry->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            app.unsavedChangesQuestion() && app.unsavedChangesQuestion() != question, kLoadedWaitMs);
        disk.free();
        QTimer::singleShot(0, app.unsavedChangesQuestion()->findChild<QPushButton *>(QStringLiteral("retrySave")),
            &QPushButton::click);
        QCOMPARE(execUntilExit(), 0);
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name,
            QStringLiteral("마지막 사람"));
    }
}

void TestStoreDisk::retryWaitsForRoom_data()
{
    FullDisk::addRows(true);
}

// A save that failed for want of room is not tried again, neither by the
// timed retry nor by a further change, until the file system the store's
// bytes land on (through its links) has room for the content and the margin
// (within the file size limit, the content alone): room that grows but stays
// short lets nothing through, and no temporary file is written meanwhile, so
// a retry never eats the room a recording runs on. Once the room is there,
// one write saves everything; the meetings, which did not change, are not
// written at all.
void TestStoreDisk::retryWaitsForRoom()
{
    QFETCH(int, kind);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000450));
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("기존 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    state.flushStore();

    disk.fill();
    state.addPerson(QStringLiteral("새 사람"), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(
        state.storeSaveProblem().startsWith(QStringLiteral("사람 목록을 저장하지 못했습니다")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();

    MadeFiles made(disk.landing());
    QVERIFY(made.ready());
    // Room grows twice, still short of what the save needs: less than the
    // margin on the disk (a 32nd of its 16 MiB), less than the content under
    // the limit.
    const qint64 step = kind == FullDisk::sizeLimit ? 16 : 64 * 1024;
    for (int i = 0; i < 4; ++i) {
        if (i % 2 == 1)
            disk.grow(step);
        clock.advance(AppState::kSaveRetryMs);
        state.addPerson(QStringLiteral("사람 %1").arg(i), QString());
        state.flushStore();
        QCoreApplication::processEvents(); // the outcomes the writer posted
    }
    QCOMPARE(made.take(), QStringList());
    QVERIFY2(state.storeSaveProblem().contains(disk.refusal()), qPrintable(state.storeSaveProblem()));
    QCOMPARE(readFile(state.peopleFile()), QByteArray("[]"));

    // Room for it: the next retry saves everything, one write per store.
    disk.free();
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().isEmpty(), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->size(), 5);
    const QStringList written = made.take();
    for (const char *store : { "meetings", "people" }) {
        const QStringList temps = written.filter(QRegularExpression(QStringLiteral("^\\.%1\\.json\\.tmp-").arg(QLatin1String(store))));
        QVERIFY2(temps.size() == (qstrcmp(store, "people") == 0 ? 1 : 0), qPrintable(written.join(QLatin1Char(' '))));
    }
}

void TestStoreDisk::externalVersionWaitsForRoom_data()
{
    FullDisk::addRows();
}

// Another program's version of a store is kept before the app's save
// replaces it; while the disk has no room for that copy, neither the copy
// nor the save is written (room that grows a little changes nothing), the
// notice says why, and the file stays as the other program left it. With
// room again, the copy and then the save are made once.
void TestStoreDisk::externalVersionWaitsForRoom()
{
    QFETCH(int, kind);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000460));
    const QString file = home.appSupportDir() + QStringLiteral("/meetings.json");
    writeFile(file,
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    QCOMPARE(state.meetings().size(), 1);

    // The other program's version: 1 MiB, replaced by a rename.
    MeetingRecord theirMeeting = meeting(QStringLiteral("b"), QStringLiteral("다른 프로그램의 회의"));
    theirMeeting.summary = QString(1024 * 1024, QLatin1Char('t'));
    const QByteArray theirs = *RecordJson::encodeList(QList<MeetingRecord>{ theirMeeting });
    writeFile(file + QStringLiteral(".new"), theirs);
    QCOMPARE(
        ::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(), QFile::encodeName(file).constData()),
        0);
    disk.fill();
    disk.grow(1024 * 1024); // room for the copy alone, not with the margin kept free

    MadeFiles made(home.appSupportDir());
    QVERIFY(made.ready());
    QSignalSpy toasts(&state, &AppState::toastMessageChanged);
    state.loadDemoMeeting(); // a change to the meetings
    for (int i = 0; i < 3; ++i) {
        if (i == 2)
            disk.grow(kind == FullDisk::sizeLimit ? 16 : 256 * 1024); // still short of the copy and the margin
        clock.advance(AppState::kSaveRetryMs);
        state.addPerson(QStringLiteral("사람 %1").arg(i), QString());
        state.flushStore();
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(state.storeSaveProblem().contains(disk.copyRefusal()), kLoadedWaitMs);
    QCOMPARE(made.take().filter(QStringLiteral("meetings")), QStringList());
    QCOMPARE(readFile(file), theirs);
    QCOMPARE(toasts.count(), 0);

    disk.free();
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
    state.flushStore();
    const QStringList copies = QDir(home.appSupportDir()).entryList({ QStringLiteral("meetings.external.*") });
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readFile(home.appSupportDir() + QLatin1Char('/') + copies.first()), theirs);
    QCOMPARE(made.take().filter(QRegularExpression(QStringLiteral("^\\.meetings\\.external\\..*\\.tmp-"))).size(), 1);
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(file))->value(1).title, QStringLiteral("앱의 회의"));
}

void TestStoreDisk::metadataChangeIsNoVersion_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("chmod") << QStringLiteral("chmod");
    QTest::newRow("touch") << QStringLiteral("touch");
    QTest::newRow("extended attribute") << QStringLiteral("xattr");
    QTest::newRow("second link") << QStringLiteral("link");
}

// A change of the stores' metadata alone (a sync or backup tool's chmod,
// touch, extended attribute or hard link) between two saves is no other
// program's version: no copy is kept, nothing is said, and the next save
// goes on.
void TestStoreDisk::metadataChangeIsNoVersion()
{
    QFETCH(QString, change);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000470));
    const QString folder = home.appSupportDir();
    writeFile(folder + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")) }));
    writeFile(folder + QStringLiteral("/people.json"), "[]");
    AppState state;
    QSignalSpy toasts(&state, &AppState::toastMessageChanged);
    // Both stores change at every round (an unchanged store is not written).
    state.loadDemoMeeting();
    state.addPerson(QStringLiteral("첫 사람"), QString());
    state.flushStore();
    for (int round = 0; round < 3; ++round) {
        for (const QString &file : { state.meetingsFile(), state.peopleFile() }) {
            const QByteArray name = QFile::encodeName(file);
            if (change == QLatin1String("chmod")) {
                QCOMPARE(::chmod(name.constData(), round % 2 ? 0600 : 0640), 0);
            } else if (change == QLatin1String("touch")) {
                // Moved a few seconds on, as a touch a little later would.
                struct ::stat st { };
                QCOMPARE(::stat(name.constData(), &st), 0);
                const struct timespec times[2] = { st.st_atim, { st.st_mtim.tv_sec + 3 + round, 0 } };
                QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
            } else if (change == QLatin1String("xattr")) {
                const QByteArray value = "backup-" + QByteArray::number(round);
                if (::setxattr(name.constData(), "user.talvik.test", value.constData(), size_t(value.size()), 0) != 0)
                    QSKIP("this file system takes no extended attributes");
            } else {
                QCOMPARE(::link(name.constData(), (name + ".bak" + QByteArray::number(round)).constData()), 0);
            }
        }
        clock.advance(1000);
        state.loadDemoMeeting();
        state.addPerson(QStringLiteral("사람 %1").arg(round), QString());
        state.flushStore();
        QCoreApplication::processEvents();
    }
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("*.external.*") }), QStringList());
    QCOMPARE(toasts.count(), 0);
    QCOMPARE(state.storeSaveProblem(), QString());
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->size(), 4);
}

void TestStoreDisk::quitQuestionFollowsTheSaves_data()
{
    FullDisk::addRows();
}

// The question at a quit with a failed save goes by itself once the retry
// has saved everything, and the quit goes on.
void TestStoreDisk::quitQuestionFollowsTheSaves()
{
    QFETCH(int, kind);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000470));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        app.openMainWindow();
        disk.fill();
        state.addPerson(QStringLiteral("새 사람"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
        app.quit();
        QTRY_VERIFY_WITH_TIMEOUT(
            app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible(), kLoadedWaitMs);
        QPointer<QMessageBox> question = app.unsavedChangesQuestion();

        disk.free();
        QObject guard;
        QTimer::singleShot(0, &guard, [&clock] { clock.advance(AppState::kSaveRetryMs); });
        QTimer::singleShot(kLoadedWaitMs, &guard, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!app.unsavedChangesQuestion());
        QTRY_VERIFY_WITH_TIMEOUT(!question, kLoadedWaitMs);
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name,
            QStringLiteral("새 사람"));
    }
}

class AppStateTestAccess {
public:
    static void setWriteStep(AppState &state, const StoreSaver::WriteStep &step)
    {
        state.m_meetingsSaver->setWriteStep(step);
        state.m_peopleSaver->setWriteStep(step);
    }
};

void TestStoreDisk::unconfirmedSaveCountsAsDone_data()
{
    QTest::addColumn<int>("syncError");
    QTest::addColumn<QString>("cause");
    QTest::newRow("EIO") << EIO << QStringLiteral("디스크 입출력 오류가 났습니다. 디스크 연결을 확인해 주세요.");
    QTest::newRow("EINVAL") << EINVAL << QStringLiteral("이 폴더의 파일 시스템은 디스크 기록을 확인할 수 없습니다.");
}

// A save whose folder sync fails after the new file is in place counts as
// done: said once, never failed, and the app's own file is no other
// program's version at the next save.
void TestStoreDisk::unconfirmedSaveCountsAsDone()
{
    QFETCH(int, syncError);
    QFETCH(QString, cause);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000480));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    AppStateTestAccess::setWriteStep(
        state, [syncError](const QString &path, const std::function<bool(QIODevice &)> &fill) {
            SecurityGuard::WriteResult result = SecurityGuard::writePrivateFile(path, fill);
            if (result.ok())
                result.folderSyncError = syncError;
            return result;
        });
    QStringList toasts;
    connect(&state, &AppState::toastMessageChanged, this, [&] {
        if (state.toastMessage())
            toasts.append(*state.toastMessage());
    });

    for (const QString &name : { QStringLiteral("새 사람"), QStringLiteral("또 한 사람") }) {
        clock.advance(1000);
        state.loadDemoMeeting();
        state.addPerson(name, QString());
        state.flushStore();
        QCoreApplication::processEvents();
    }
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->size(), 2);
    QCOMPARE(QDir(home.appSupportDir()).entryList({ QStringLiteral("*.external.*") }), QStringList());
    QCOMPARE(state.storeSaveProblem(), QString());
    const QString unconfirmed = QStringLiteral("%1 저장했지만 디스크에 기록되었는지 확인하지 못했습니다: ") + cause;
    QCOMPARE(toasts,
        QStringList(
            { unconfirmed.arg(QStringLiteral("회의 목록을")), unconfirmed.arg(QStringLiteral("사람 목록을")) }));
}

void TestStoreDisk::blockedStoreIsSaidAndKept_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("fileObject");
    QTest::addColumn<QString>("block"); // what stands in the file's place: broken bytes, a pipe, a link loop
    QTest::addColumn<QString>("clears"); // how the block ends: the file is read, copied or removed
    const QString meetings = QStringLiteral("회의 파일을");
    const QString people = QStringLiteral("사람 목록 파일을");
    const QString memories = QStringLiteral("메모리 파일을");
    const QString broken = QStringLiteral("broken");
    const QString read = QStringLiteral("read");
    const QString copied = QStringLiteral("copied");
    const QString removed = QStringLiteral("removed");
    QTest::newRow("meetings, copied") << QStringLiteral("meetings") << meetings << broken << copied;
    QTest::newRow("meetings, read") << QStringLiteral("meetings") << meetings << broken << read;
    QTest::newRow("people, read") << QStringLiteral("people") << people << broken << read;
    QTest::newRow("memories, copied") << QStringLiteral("memories") << memories << broken << copied;
    QTest::newRow("memories, read") << QStringLiteral("memories") << memories << broken << read;
    QTest::newRow("meetings, broken, removed") << QStringLiteral("meetings") << meetings << broken << removed;
    QTest::newRow("meetings, a pipe, removed") << QStringLiteral("meetings") << meetings << QStringLiteral("pipe")
                                               << removed;
    QTest::newRow("people, a pipe, read") << QStringLiteral("people") << people << QStringLiteral("pipe") << read;
    QTest::newRow("people, a link loop, removed")
        << QStringLiteral("people") << people << QStringLiteral("loop") << removed;
    QTest::newRow("memories, a link loop, removed")
        << QStringLiteral("memories") << memories << QStringLiteral("loop") << removed;
}

// A store file that can be neither read nor copied is not written: the save
// notice says why for as long as it lasts (that no copy could be made only
// where one was tried, and once), a change made meanwhile makes the quit ask, and once
// the file can be read (or copied, or is removed) the app takes its records
// back (or keeps the copy) and saves this run's, which lets the quit go on.
void TestStoreDisk::blockedStoreIsSaidAndKept()
{
    QFETCH(QString, stem);
    QFETCH(QString, fileObject);
    QFETCH(QString, block);
    QFETCH(QString, clears);
    TempHome home;
    const qint64 start = 1800000600;
    ManualClock clock(Date::fromUnixSeconds(start));
    const QString folder = home.appSupportDir();
    const QString file = folder + QLatin1Char('/') + stem + QStringLiteral(".json");
    const QByteArray broken("[{\"name\": 3}]");
    QVERIFY(QDir().mkpath(folder));
    QString cause;
    QString advice;
    if (block == QLatin1String("broken")) {
        writeFile(file, broken);
        cause = QStringLiteral("내용이 손상되었고, 그 사본을 둘 수 없습니다");
        advice = QStringLiteral("폴더를 쓸 수 있게 하거나 공간을 비우면 자동으로 사본을 만들고 저장합니다");
    } else if (block == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        cause = QStringLiteral("일반 파일이 아닙니다");
        advice = QStringLiteral("파일을 읽을 수 있게 되면 자동으로 읽어 와 저장합니다");
    } else {
        QVERIFY(QFile::link(file, file));
        cause = QStringLiteral("파일의 링크가 서로를 가리키고 있어 실제 파일에 닿지 않습니다");
        advice = QStringLiteral("링크를 고치거나 지우면 자동으로 읽어 오거나 새로 저장합니다");
    }
    // Folders where the copies would go, for every second the test can reach.
    const auto copyPlace
        = [&](qint64 second) { return folder + QStringLiteral("/%1.corrupted.%2.json").arg(stem).arg(second); };
    for (qint64 second = start; second < start + 120; ++second)
        QVERIFY(QDir().mkpath(copyPlace(second)));
    const auto stillInPlace = [&] {
        const QFileInfo info(file);
        return block == QLatin1String("broken") ? readFile(file) == broken
            : block == QLatin1String("pipe")    ? info.exists() && !info.isFile() && !info.isDir()
                                                : info.isSymLink() && info.symLinkTarget() == file;
    };

    MeetingRecord withDecision = meeting(QStringLiteral("m"), QStringLiteral("회의"));
    withDecision.decisions = { QStringLiteral("새 결정") };
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = app.openMainWindow();
        w->resize(960, 640);
        StoreSaveBanner *banner = w->shell()->saveBanner();
        // The copy that failed is said once, by the cause.
        const QString notice = QStringLiteral("%1 읽을 수 없습니다: %2. %3. 이번 실행의 변경 내용은 저장되지 않습니다. %4.")
                                   .arg(fileObject, QDir::toNativeSeparators(file), cause, advice);
        QCOMPARE(state.storeSaveProblem(), notice);
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kLoadedWaitMs);
        QCOMPARE(banner->text(), notice);
        QVERIFY(!state.hasUnsavedChanges());

        if (stem == QLatin1String("memories"))
            state.barTools()->ingestMemories(withDecision);
        else
            state.addPerson(QStringLiteral("새 사람"), QString());
        QVERIFY(state.hasUnsavedChanges());
        state.flushStore();
        QVERIFY(stillInPlace());

        app.quit();
        QTRY_VERIFY_WITH_TIMEOUT(
            app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible(), kLoadedWaitMs);
        QVERIFY2(app.unsavedChangesQuestion()->informativeText().contains(notice),
            qPrintable(app.unsavedChangesQuestion()->informativeText()));

        // The cause goes: the file can be read, its copy made, or it is removed.
        if (clears == QLatin1String("read")) {
            QVERIFY(QFile::remove(file));
            if (stem == QLatin1String("meetings"))
                writeFile(file,
                    *RecordJson::encodeList(
                        QList<MeetingRecord>{ meeting(QStringLiteral("old"), QStringLiteral("옛 회의")) }));
            else if (stem == QLatin1String("people"))
                writeFile(file,
                    *RecordJson::encodeList(QList<PersonContact>{
                        PersonContact{ QUuid::createUuid(), QStringLiteral("옛 사람"), {}, {}, {}, {}, 1, {} } }));
            else
                writeFile(file,
                    *BarToolsStore::encodeMemories(QList<MemoryEntry>{ MemoryEntry{
                        QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("옛 결정"), {} } }));
        } else if (clears == QLatin1String("copied")) {
            for (qint64 second = start; second < start + 120; ++second)
                QVERIFY(QDir(copyPlace(second)).removeRecursively());
        } else {
            QVERIFY(QFile::remove(file));
        }
        QObject guard;
        QTimer::singleShot(0, &guard, [&clock] { clock.advance(AppState::kSaveRetryMs); });
        QTimer::singleShot(kLoadedWaitMs, &guard, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!app.unsavedChangesQuestion());
        QVERIFY(state.storeSaveProblem().isEmpty());
    }

    const bool fromFile = clears == QLatin1String("read");
    if (clears == QLatin1String("copied")) {
        const QStringList copies = QDir(folder).entryList({ stem + QStringLiteral(".corrupted.*") });
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(folder + QLatin1Char('/') + copies.first()), broken);
    }
    if (stem == QLatin1String("memories")) {
        const auto kept = BarToolsStore::decodeMemories(readFile(file));
        QVERIFY(kept);
        QCOMPARE(kept->value(0).text, QStringLiteral("새 결정"));
        QCOMPARE(kept->size(), fromFile ? 2 : 1);
        return;
    }
    const auto people = RecordJson::decodeList<PersonContact>(readFile(folder + QStringLiteral("/people.json")));
    QVERIFY(people);
    QCOMPARE(people->value(0).name, QStringLiteral("새 사람"));
    QCOMPARE(people->size(), fromFile && stem == QLatin1String("people") ? 2 : 1);
    if (stem == QLatin1String("meetings")) {
        const auto meetings = RecordJson::decodeList<MeetingRecord>(readFile(file));
        QVERIFY(meetings);
        QCOMPARE(meetings->size(), fromFile ? 1 : 0);
    }
}

void TestStoreDisk::danglingLinkIsNoRemovedFile_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("when"); // the link dangles at start, during a block (a pipe before), or during the run
    QTest::newRow("meetings at start") << QStringLiteral("meetings") << QStringLiteral("start");
    QTest::newRow("people at start") << QStringLiteral("people") << QStringLiteral("start");
    QTest::newRow("memories at start") << QStringLiteral("memories") << QStringLiteral("start");
    QTest::newRow("meetings during a block") << QStringLiteral("meetings") << QStringLiteral("block");
    QTest::newRow("meetings during the run") << QStringLiteral("meetings") << QStringLiteral("run");
    QTest::newRow("people during the run") << QStringLiteral("people") << QStringLiteral("run");
    QTest::newRow("memories during the run") << QStringLiteral("memories") << QStringLiteral("run");
}

// A store linked into a folder whose file is not there (a drive not mounted
// yet, a sync not finished) is no removed store: it is blocked with its own
// cause, nothing is written through the link, and once the target appears
// its history is read whole and merged with this run's records, with no
// copy of it made aside.
void TestStoreDisk::danglingLinkIsNoRemovedFile()
{
    QFETCH(QString, stem);
    QFETCH(QString, when);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000700));
    const QString folder = home.appSupportDir();
    const QString drive = QDir::cleanPath(folder + QStringLiteral("/../drive"));
    const QString file = folder + QLatin1Char('/') + stem + QStringLiteral(".json");
    const QString target = drive + QLatin1Char('/') + stem + QStringLiteral(".json");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(drive));

    const MeetingRecord oldMeeting = meeting(QStringLiteral("old"), QStringLiteral("옛 회의"));
    const PersonContact oldPerson{ QUuid::createUuid(), QStringLiteral("옛 사람"), {}, {}, {}, {}, 1, {} };
    const MemoryEntry oldMemory{ QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("옛 결정"), {} };
    const QByteArray history = stem == QLatin1String("meetings")
        ? *RecordJson::encodeList(QList<MeetingRecord>{ oldMeeting })
        : stem == QLatin1String("people") ? *RecordJson::encodeList(QList<PersonContact>{ oldPerson })
                                          : *BarToolsStore::encodeMemories(QList<MemoryEntry>{ oldMemory });
    if (when == QLatin1String("start"))
        QVERIFY(QFile::link(target, file));
    else if (when == QLatin1String("block"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else
        writeFile(file, history);

    const QString notice = QStringLiteral("읽을 수 없습니다: %1. 링크가 가리키는 파일이 없습니다.")
                               .arg(QDir::toNativeSeparators(file));
    AppState state;
    if (when == QLatin1String("block")) {
        QVERIFY(!state.storeSaveProblem().isEmpty());
        QVERIFY(QFile::remove(file) && QFile::link(target, file));
        clock.advance(AppState::kSaveRetryMs);
    } else if (when == QLatin1String("run")) {
        // The store's folder goes away under the link, as a drive unmounted.
        QVERIFY(QFile::remove(file) && QFile::link(target, file));
    }

    MeetingRecord withDecision = meeting(QStringLiteral("new"), QStringLiteral("새 회의"));
    withDecision.decisions = { QStringLiteral("새 결정") };
    if (stem == QLatin1String("meetings"))
        state.loadDemoMeeting();
    else if (stem == QLatin1String("people"))
        state.addPerson(QStringLiteral("새 사람"), QString());
    else
        state.barTools()->ingestMemories(withDecision);
    QTRY_VERIFY2_WITH_TIMEOUT(
        state.storeSaveProblem().contains(notice), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    QVERIFY2(!QFileInfo::exists(target), "a save was written through the link");
    QVERIFY(state.hasUnsavedChanges());

    // The drive is back with the history.
    writeFile(target, history);
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY2_WITH_TIMEOUT(
        state.storeSaveProblem().isEmpty(), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    QVERIFY(!state.hasUnsavedChanges());
    QVERIFY(QFileInfo(file).isSymLink());
    if (stem == QLatin1String("meetings")) {
        const auto saved = RecordJson::decodeList<MeetingRecord>(readFile(target));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 2);
        QVERIFY(saved->first().id.startsWith(QLatin1String("demo-")));
        QCOMPARE(saved->last().id, oldMeeting.id);
    } else if (stem == QLatin1String("people")) {
        const auto saved = RecordJson::decodeList<PersonContact>(readFile(target));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 2);
        QCOMPARE(saved->first().name, QStringLiteral("새 사람"));
        QCOMPARE(saved->last(), oldPerson);
    } else {
        const auto saved = BarToolsStore::decodeMemories(readFile(target));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 2);
        QCOMPARE(saved->first().text, QStringLiteral("새 결정"));
        QCOMPARE(saved->last(), oldMemory);
    }
    for (const QString &place : { folder, drive })
        QCOMPARE(QDir(place).entryList({ QStringLiteral("*.external.*") }), QStringList());
}

void TestStoreDisk::deletedAfterABlockStaysDeleted_data()
{
    QTest::addColumn<QString>("stem");
    QTest::newRow("people") << QStringLiteral("people");
    QTest::newRow("memories") << QStringLiteral("memories");
}

// A block that ended with the file read whole leaves the file's records on
// disk until the next save: one of them deleted while the saves fail stays
// deleted when the store is blocked again (a link to a missing file) and
// the file comes back.
void TestStoreDisk::deletedAfterABlockStaysDeleted()
{
    QFETCH(QString, stem);
    const bool people = stem == QLatin1String("people");
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000720));
    const QString folder = home.appSupportDir();
    const QString drive = QDir::cleanPath(folder + QStringLiteral("/../drive"));
    const QString file = folder + QLatin1Char('/') + stem + QStringLiteral(".json");
    const QString target = drive + QLatin1Char('/') + stem + QStringLiteral(".json");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(drive));
    const PersonContact keptPerson{ QUuid::createUuid(), QStringLiteral("남을 사람"), {}, {}, {}, {}, 1, {} };
    const PersonContact gonePerson{ QUuid::createUuid(), QStringLiteral("지울 사람"), {}, {}, {}, {}, 1, {} };
    const MemoryEntry keptMemory{ QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("남을 결정"), {} };
    const MemoryEntry goneMemory{ QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("지울 결정"), {} };
    const QByteArray history = people
        ? *RecordJson::encodeList(QList<PersonContact>{ keptPerson, gonePerson })
        : *BarToolsStore::encodeMemories(QList<MemoryEntry>{ keptMemory, goneMemory });
    const auto ids = [&](const QByteArray &bytes) {
        QStringList out;
        if (people) {
            for (const PersonContact &p : RecordJson::decodeList<PersonContact>(bytes).value_or(QList<PersonContact>()))
                out << p.name;
        } else {
            for (const MemoryEntry &m : BarToolsStore::decodeMemories(bytes).value_or(QList<MemoryEntry>()))
                out << m.text;
        }
        return out;
    };
    QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

    AppState state;
    BarToolsStore *tools = state.barTools();
    QVERIFY(!state.storeSaveProblem().isEmpty());
    // Every write fails until the end.
    std::atomic<bool> failing = true;
    const StoreSaver::WriteStep step = [&failing](const QString &path, const std::function<bool(QIODevice &)> &fill) {
        if (failing)
            return SecurityGuard::WriteResult{ EIO, 0 };
        return SecurityGuard::writePrivateFile(path, fill);
    };
    AppStateTestAccess::setWriteStep(state, step);
    tools->memorySaver()->setWriteStep(step);

    // The block ends with the file read whole.
    QVERIFY(QFile::remove(file));
    writeFile(file, history);
    clock.advance(AppState::kSaveRetryMs);
    const auto held = [&] {
        QStringList out;
        if (people) {
            for (const PersonContact &p : state.people())
                out << p.name;
        } else {
            for (const MemoryEntry &m : tools->memories())
                out << m.text;
        }
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(held().size() == 2 && !tools->memoriesWriteBlocked(), kLoadedWaitMs);

    // One of the file's records deleted; its save fails.
    if (people)
        state.deletePerson(gonePerson.id);
    else
        tools->forgetMemory(goneMemory.id);
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().contains(QStringLiteral("입출력 오류")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    QCOMPARE(readFile(file), history);

    // The file's drive goes away under a link; the next edit blocks the store.
    QVERIFY(QFile::rename(file, target) && QFile::link(target, file));
    const QByteArray away = readFile(target);
    QVERIFY(QFile::remove(target));
    MeetingRecord withDecision = meeting(QStringLiteral("new"), QStringLiteral("새 회의"));
    withDecision.decisions = { QStringLiteral("새 결정") };
    if (people)
        state.addPerson(QStringLiteral("새 사람"), QString());
    else
        tools->ingestMemories(withDecision);
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().contains(QStringLiteral("링크가 가리키는 파일이 없습니다")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);

    // The drive is back; the writes work again.
    failing = false;
    writeFile(target, away);
    QTRY_VERIFY_WITH_TIMEOUT(savedAfterRetries(clock, state), kLoadedWaitMs);
    state.flushStore();
    const QString added = people ? QStringLiteral("새 사람") : QStringLiteral("새 결정");
    const QString kept = people ? keptPerson.name : keptMemory.text;
    QCOMPARE(held(), (QStringList{ added, kept }));
    QCOMPARE(ids(readFile(target)), (QStringList{ added, kept }));
}

// A store whose records did not change is not written again while another
// store's save fails and is tried again every few seconds.
void TestStoreDisk::unchangedStoreIsNotRewritten()
{
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000800));
    const QString peopleFile = home.appSupportDir() + QStringLiteral("/people.json");
    writeFile(peopleFile, "[]");
    const auto version = [&peopleFile] {
        struct ::stat st { };
        return ::stat(QFile::encodeName(peopleFile).constData(), &st) == 0
            ? QPair<qint64, qint64>(qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
            : QPair<qint64, qint64>(-1, -1);
    };
    const auto before = version();
    AppState state;
    state.flushStore();
    // A folder where the meetings go: their saves fail and are tried again.
    QVERIFY(QDir().mkpath(state.meetingsFile()));
    state.loadDemoMeeting();
    state.flushStore();
    QTRY_VERIFY_WITH_TIMEOUT(
        state.storeSaveProblem().startsWith(QStringLiteral("회의 목록을 저장하지 못했습니다")), kLoadedWaitMs);
    for (int retry = 0; retry < 3; ++retry) {
        clock.advance(AppState::kSaveRetryMs);
        state.flushStore();
        QCoreApplication::processEvents();
    }
    QVERIFY(state.storeSaveProblem().startsWith(QStringLiteral("회의 목록을 저장하지 못했습니다")));
    QCOMPARE(version(), before);

    QVERIFY(QDir(state.meetingsFile()).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(savedAfterRetries(clock, state), kLoadedWaitMs);
    state.flushStore();
    QVERIFY(QFileInfo(state.meetingsFile()).isFile());
    QCOMPARE(version(), before);
}

void TestStoreDisk::quitAfterOneStoreUnblocks_data()
{
    QTest::addColumn<bool>("byRetry"); // the meetings' block ended at a retry before the quit, else at the quit's own look
    QTest::newRow("by a retry") << true;
    QTest::newRow("by the quit's own look") << false;
}

// Meetings and people blocked at start (pipes where their files are), the
// meetings changed meanwhile: once the meetings file is gone and the
// meetings are saved, the quit asks nothing, since the people did not
// change; a block that the quit's own look ends is saved before it decides.
void TestStoreDisk::quitAfterOneStoreUnblocks()
{
    QFETCH(bool, byRetry);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000900));
    const QString folder = home.appSupportDir();
    QVERIFY(QDir().mkpath(folder));
    const QString meetingsFile = folder + QStringLiteral("/meetings.json");
    const QString peopleFile = folder + QStringLiteral("/people.json");
    for (const QString &file : { meetingsFile, peopleFile })
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        app.openMainWindow();
        QVERIFY(state.storeWriteBlocked());
        state.loadDemoMeeting();
        QVERIFY(state.hasUnsavedChanges());
        QVERIFY(QFile::remove(meetingsFile));
        if (byRetry) {
            clock.advance(AppState::kSaveRetryMs);
            QTRY_VERIFY_WITH_TIMEOUT(!state.storeWriteBlocked(), kLoadedWaitMs);
            state.flushStore();
            QVERIFY(!state.hasUnsavedChanges());
        }
        QObject guard;
        QTimer::singleShot(0, &app, &TalvikMacApp::quit);
        QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!app.unsavedChangesQuestion());
    }
    const auto meetings = RecordJson::decodeList<MeetingRecord>(readFile(meetingsFile));
    QVERIFY(meetings);
    QCOMPARE(meetings->size(), 1);
    const QFileInfo people(peopleFile);
    QVERIFY(people.exists() && !people.isFile());
}

void TestStoreDisk::signalQuitDoesNotAsk_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("askedFirst"); // the user's quit has asked already
    QTest::newRow("signal, tmpfs") << int(FullDisk::tmpfs) << false;
    QTest::newRow("signal while asking, tmpfs") << int(FullDisk::tmpfs) << true;
    QTest::newRow("signal while asking, file size limit") << int(FullDisk::sizeLimit) << true;
}

// A quit by a signal never asks: it tries once more, then ends.
void TestStoreDisk::signalQuitDoesNotAsk()
{
    QFETCH(int, kind);
    QFETCH(bool, askedFirst);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        app.openMainWindow();
        disk.fill();
        state.addPerson(QStringLiteral("새 사람"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
        if (askedFirst) {
            app.quit();
            QTRY_VERIFY_WITH_TIMEOUT(app.unsavedChangesQuestion(), kLoadedWaitMs);
        }
        QTimer::singleShot(0, &app, &TalvikMacApp::quitFromSignal);
        QCOMPARE(execUntilExit(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!app.unsavedChangesQuestion(), kLoadedWaitMs);
        QCOMPARE(readFile(state.peopleFile()), QByteArray("[]"));
    }
}

// A settings change on a full disk stays in the app and is said once, in the
// save notice, never toasted at each change (the window's geometry is saved
// at every move); an external API's settings say "설정이 저장되었습니다" only
// once the file has them, else the cause. Once there is room the retry writes
// every change by itself, and a quit while a change is unwritten asks.
void TestStoreDisk::refusedSettingsAreSaid()
{
    TempHome home;
    FullDisk disk(FullDisk::tmpfs, QFileInfo(Settings::filePath()).path());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the settings folder");
    ManualClock clock(Date::fromUnixSeconds(1800000500));
    const QString railKey = QStringLiteral("talvik.mac.edgeRailPosition");
    const QString pinnedKey = QStringLiteral("talvik.mac.barPinned");
    const QString configsKey = QString::fromLatin1(ModelHubStore::kExternalConfigsKey);
    Settings::setValue(railKey, QStringLiteral("left"));
    Settings::flush();
    const auto stored = [](const QString &key) {
        Settings::flush();
        return IniFormat::decode(readFile(Settings::filePath())).value(key);
    };
    // The keyring is shared by the tests of a run: the key goes again.
    QWidget parent;
    const auto eraseKey = qScopeGuard([&parent] {
        std::optional<bool> erased;
        KeychainStore::erase(QStringLiteral("byok.openai"), &parent, [&erased](bool ok) { erased = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(erased.has_value(), kLoadedWaitMs);
    });
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = app.openMainWindow();
        w->resize(960, 640);
        StoreSaveBanner *banner = w->shell()->saveBanner();
        Settings::flush(); // what the start-up wrote
        const QByteArray before = readFile(Settings::filePath());
        disk.fill();

        QSignalSpy toasts(&state, &AppState::toastMessageChanged);
        const bool pinned = !state.barTools()->barPinned();
        state.barTools()->setBarPinned(pinned);
        QCOMPARE(Settings::boolean(pinnedKey, !pinned), pinned);
        QTRY_VERIFY_WITH_TIMEOUT(!state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
        const QString problem = state.storeSaveProblem();
        QCOMPARE(problem,
            QStringLiteral("설정을 저장하지 못했습니다: %1. 디스크 공간이 부족합니다. 공간을 비우면 자동으로 다시 "
                           "저장합니다. 변경 내용은 앱에 남아 있습니다.")
                .arg(QDir::toNativeSeparators(Settings::filePath())));
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kLoadedWaitMs);
        QCOMPARE(banner->text(), problem);
        for (int i = 0; i < 3; ++i) {
            w->move(w->x() + 10, w->y());
            w->saveGeometryNow();
            Settings::flush();
        }
        QTest::qWait(50); // the outcomes of those writes have arrived
        QCOMPARE(toasts.count(), 0);
        QCOMPARE(state.storeSaveProblem(), problem);
        QCOMPARE(readFile(Settings::filePath()), before);
        QCOMPARE(Settings::boolean(pinnedKey, !pinned), pinned);

        const auto entry = ModelHubStore::catalogEntry(QStringLiteral("byok-openai"));
        QVERIFY(entry);
        const auto saveThroughSheet = [&](const QString &key) {
            auto *sheet = new ExternalAPIConfigSheet(&state, *entry, &parent);
            sheet->show();
            [&] { QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), kLoadedWaitMs); }();
            sheet->apiKeyField()->setText(key);
            state.showToast(QString());
            QTest::keyClick(sheet->apiKeyField(), Qt::Key_Return);
            return sheet;
        };
        ExternalAPIConfigSheet *refused = saveThroughSheet(QStringLiteral("sk-full-disk-1"));
        QTRY_VERIFY_WITH_TIMEOUT(refused->noteLabel()->isVisible(), kLoadedWaitMs);
        QCOMPARE(refused->noteLabel()->text(),
            QStringLiteral("설정을 저장하지 못했습니다: 디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도해 주세요."));
        QVERIFY(refused->isVisible());
        QVERIFY(!state.toastMessage().value_or(QString()).endsWith(QStringLiteral("저장되었습니다.")));
        QCOMPARE(readFile(Settings::filePath()), before);
        QVERIFY(Settings::contains(configsKey)); // kept in the app meanwhile
        refused->reject();

        // Room again: the retry writes every change by itself.
        disk.free();
        QTRY_VERIFY2_WITH_TIMEOUT(savedAfterRetries(clock, state), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), kLoadedWaitMs);
        QCOMPARE(stored(pinnedKey).toString(), pinned ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(stored(configsKey).isValid());
        QCOMPARE(stored(railKey).toString(), QStringLiteral("left"));

        // With room the sheet says it is saved, and by then the file has it.
        ExternalAPIConfigSheet *kept = saveThroughSheet(QStringLiteral("sk-full-disk-2"));
        const QString saved = entry->name + QStringLiteral(" 설정이 저장되었습니다.");
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage().value_or(QString()), saved, kLoadedWaitMs);
        QCOMPARE(IniFormat::decode(readFile(Settings::filePath())).value(configsKey).toByteArray(),
            Settings::value(configsKey).toByteArray());
        QVERIFY(!kept->isVisible());

        // A quit while a change is unwritten asks; "다시 시도" once there is
        // room writes it and quits.
        disk.fill();
        state.setEdgeRailPosition(EdgeRailPosition::hidden);
        QTRY_VERIFY_WITH_TIMEOUT(!state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
        app.quit();
        QTRY_VERIFY_WITH_TIMEOUT(
            app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible(), kLoadedWaitMs);
        QCOMPARE(app.unsavedChangesQuestion()->informativeText(), state.storeSaveProblem());
        disk.free();
        QTimer::singleShot(0, app.unsavedChangesQuestion()->findChild<QPushButton *>(QStringLiteral("retrySave")),
            &QPushButton::click);
        QCOMPARE(execUntilExit(), 0);
    }
    QCOMPARE(stored(railKey).toString(), QStringLiteral("hidden"));
}

// ---------------------------------------------------------------- room and other versions

// A backup or sync tool touches the stores the app has read but not yet
// written: the bytes are those the app read, so the first save keeps no
// copy and says nothing of another program.
void TestStoreDisk::touchBeforeFirstSaveKeepsNoCopy()
{
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000500));
    const QString folder = home.appSupportDir();
    writeFile(folder + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")) }));
    writeFile(folder + QStringLiteral("/people.json"), "[]");
    AppState state;
    QCOMPARE(state.meetings().size(), 1);
    state.flushStore(); // the app is up
    QSignalSpy toasts(&state, &AppState::toastMessageChanged);
    for (const QString &file : { state.meetingsFile(), state.peopleFile() }) {
        const QByteArray name = QFile::encodeName(file);
        struct ::stat st { };
        QCOMPARE(::stat(name.constData(), &st), 0);
        const struct timespec times[2] = { st.st_atim, { st.st_mtim.tv_sec + 7, 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    }
    state.addPerson(QStringLiteral("첫 사람"), QString());
    state.flushStore();
    QCoreApplication::processEvents();
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("*.external.*") }), QStringList());
    QCOMPARE(toasts.count(), 0);
    QCOMPARE(state.storeSaveProblem(), QString());
    QCOMPARE(
        RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name, QStringLiteral("첫 사람"));
}

void TestStoreDisk::smallerContentIsSavedAtTheNextRetry_data()
{
    FullDisk::addRows();
}

// A save refused for room says how much it needs; once the user has made
// the content smaller (a large meeting deleted), the next retry measures
// what is at hand and writes it, though the room never grew. On a disk the
// free space stays above the margin throughout; under a file size limit
// (below the store) no margin is asked.
void TestStoreDisk::smallerContentIsSavedAtTheNextRetry()
{
    QFETCH(int, kind);
    if (!rowRunsHere(kind))
        return;
    TempHome home;
    FullDisk disk(FullDisk::Kind(kind), home.appSupportDir());
    if (!disk.ready())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000510));
    MeetingRecord big = meeting(QStringLiteral("big"), QStringLiteral("긴 회의"));
    big.summary = QString(4 * 1024 * 1024, QLatin1Char('s'));
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ big, meeting(QStringLiteral("a"), QStringLiteral("짧은 회의")),
            meeting(QStringLiteral("c"), QStringLiteral("지울 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    QCOMPARE(state.meetings().size(), 3);
    state.flushStore();

    // 3 MiB of room: the people fit, the meetings (still over 4 MiB after
    // a small one is deleted) do not.
    disk.fill();
    disk.grow(3 * 1024 * 1024);
    state.deleteMeeting(QStringLiteral("c"));
    state.addPerson(QStringLiteral("새 사람"), QString());
    const QString cause = kind == FullDisk::sizeLimit
        ? QStringLiteral("파일 크기 제한을 넘었습니다. 내용을 줄이거나 파일 크기 제한(ulimit -f)을 늘리면 자동으로 다시 "
                         "저장합니다. 이 앱에 걸린 파일 크기 제한(")
        : QStringLiteral("디스크 공간이 부족합니다. 공간을 비우면 자동으로 다시 저장합니다. 저장하려면 빈 공간이 ");
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().startsWith(QStringLiteral("회의 목록을 저장하지 못했습니다")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    const QString problem = state.storeSaveProblem();
    QVERIFY2(problem.contains(cause), qPrintable(problem));
    QVERIFY2(problem.contains(QRegularExpression(QStringLiteral("\\d MB (필요합니다|파일은 쓸 수 없습니다)"))),
        qPrintable(problem));
    state.flushStore();
    QCOMPARE(
        RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name, QStringLiteral("새 사람"));

    const auto freeSpace = [&disk] { return QStorageInfo(disk.landing()).bytesAvailable(); };
    const qint64 before = freeSpace();
    state.deleteMeeting(QStringLiteral("big"));
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().isEmpty(), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    const auto saved = RecordJson::decodeList<MeetingRecord>(readFile(state.meetingsFile()));
    QVERIFY(saved);
    QCOMPARE(saved->size(), 1);
    QCOMPARE(saved->first().id, QStringLiteral("a"));
    if (kind != FullDisk::sizeLimit) {
        // The old file's room came back; the new one took little of it.
        QVERIFY2(freeSpace() > before, qPrintable(QString::number(before)));
    }
}

// The app started under a file size limit far below what its libraries
// map (the sound server's memory pool) and below its meetings file: the
// limit is no signal that ends it; it paints its window and quits when asked.
void TestStoreDisk::appStartsUnderFileSizeLimit()
{
    const QString binary = QStringLiteral(TALVIK_BINARY);
    if (!QFileInfo(binary).isExecutable())
        QSKIP("the application binary is not built");
    TempHome home;
    MeetingRecord big = meeting(QStringLiteral("big"), QStringLiteral("긴 회의"));
    big.summary = QString(2 * 1024 * 1024, QLatin1Char('s'));
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ big }));
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALVIK_MARK_FIRST_PAINT"), QStringLiteral("1"));
    app.setProcessEnvironment(env);
    app.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_DFL); // as a shell's "ulimit -f" leaves it
        const struct rlimit limit { 1024 * 1024, 1024 * 1024 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    app.start(binary, {});
    QVERIFY(app.waitForStarted(kLoadedWaitMs));
    QByteArray err;
    const bool painted = QTest::qWaitFor(
        [&] {
            err += app.readAllStandardError();
            return err.contains("talvik: first paint") || app.state() == QProcess::NotRunning;
        },
        kLoadedWaitMs);
    err += app.readAllStandardError();
    const QString said = QString::fromLocal8Bit(err.right(2000));
    QVERIFY2(painted && app.state() == QProcess::Running,
        qPrintable(QStringLiteral("status %1, code %2: %3").arg(app.exitStatus()).arg(app.exitCode()).arg(said)));
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(kLoadedWaitMs));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(home.appSupportDir() + QStringLiteral("/meetings.json")))
                 ->value(0)
                 .id,
        QStringLiteral("big"));
}

// Another program rewrites the meetings file in place every 20-40 ms while
// the user works: no copy of it is cut in the middle; the store is blocked
// as at start (said in the notice) rather than copied at every save; once
// the program stops, its records and the user's come together in the file.
void TestStoreDisk::rewritingProgramBlocksTheStore()
{
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000520));
    // The data folder on a tmpfs of its own where one can be mounted (root):
    // a disk busy with others' writes can hold the other program inside a
    // write() for longer than a version takes to settle, and a settled
    // version, even a cut one, is rightly taken.
    QVERIFY(QDir().mkpath(home.appSupportDir()));
    QString why;
    const auto memoryDisk = ScratchMount::tmpfs(home.appSupportDir(), 64 << 20, &why);
    const QString file = home.appSupportDir() + QStringLiteral("/meetings.json");
    writeFile(file,
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")),
            meeting(QStringLiteral("c"), QStringLiteral("지울 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    state.flushStore();
    MeetingRecord theirs = meeting(QStringLiteral("b"), QStringLiteral("다른 프로그램의 회의"));
    theirs.summary = QString(1024 * 1024, QLatin1Char('t'));
    const QByteArray bytes = *RecordJson::encodeList(QList<MeetingRecord>{ theirs });

    std::atomic<bool> stop{ false };
    std::atomic<int> rounds{ 0 };
    std::thread writer([&] {
        // The other program keeps its pace on a busy machine: a sleep that
        // overran to a tenth of a second would let a version settle, and a
        // settled version is rightly taken whole. (Where the scheduling
        // class cannot be had, it runs as any thread.)
        const sched_param fifo{ 1 };
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
        const QByteArray name = QFile::encodeName(file);
        while (!stop.load()) {
            const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                return;
            for (qsizetype at = 0; at < bytes.size(); at += 128 * 1024) {
                const qsizetype len = std::min<qsizetype>(128 * 1024, bytes.size() - at);
                if (::write(fd, bytes.constData() + at, size_t(len)) != len)
                    break;
                ::usleep(1000);
            }
            ::close(fd);
            ++rounds;
            ::usleep(useconds_t(20000 + (rounds.load() * 7919) % 20000));
        }
    });
    auto joined = qScopeGuard([&] {
        stop = true;
        writer.join();
    });
    QVERIFY(QTest::qWaitFor([&] { return rounds.load() > 2; }, kLoadedWaitMs));
    // A change to the meetings (only a changed store is saved), then more.
    state.deleteMeeting(QStringLiteral("c"));
    for (int i = 0; i < 3; ++i) {
        state.addPerson(QStringLiteral("사람 %1").arg(i), QString());
        state.flushStore();
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().contains(QStringLiteral("계속 바꾸고 있어")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    QVERIFY(state.storeWriteBlocked());
    stop = true;
    writer.join();
    joined.dismiss();

    QTRY_VERIFY2_WITH_TIMEOUT(savedAfterRetries(clock, state), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    state.flushStore();
    QCOMPARE(QDir(home.appSupportDir()).entryList({ QStringLiteral("*.external.*") }), QStringList());
    const auto saved = RecordJson::decodeList<MeetingRecord>(readFile(file));
    QVERIFY(saved);
    QStringList ids;
    for (const MeetingRecord &m : *saved)
        ids.append(m.id);
    ids.sort();
    QCOMPARE(ids, (QStringList{ QStringLiteral("a"), QStringLiteral("b") }));
}

QTEST_MAIN(TestStoreDisk)
#include "tst_store_disk.moc"
