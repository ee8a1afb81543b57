/*
 * Runs a real AppState on a temporary home folder and checks what it loads, says and saves. A test
 * puts store files in place, or things that cannot be read as such, then constructs AppState,
 * which reads them during the construction; the home and the files must therefore be there first.
 * It then changes records, calls flushStore so that the writes are on disk, and reads the files
 * back with the decoders. Where timers matter, a ManualClock stands in for time, so that toasts
 * end and retries run only when the test advances it. Results that come from other threads are
 * awaited with the QTRY macros, which keep the event loop running.
 */
#include "app/AppState.h"
#include "app/DataFolderCheck.h"
#include "app/StorePreload.h"
#include "core/RecordJson.h"
#include "core/StableFile.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "services/AudioCaptureEngine.h"
#include "services/BarToolsStore.h"
#include "services/EdgeRailWindowController.h"
#include "FileFixtures.h"
#include "RecordFixtures.h"
#include "TestSupport.h"
#include "hanging_open.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves the times of the files every few milliseconds, as a program that
// keeps writing them would, until it is destroyed.
class KeepChanging {
public:
    // The list is captured by value, so the thread has its own copy and does not depend on the
    // caller's list. The thread starts while the members are still being initialised and reads
    // m_stop at once, which works only because m_stop is declared, and so initialised, before
    // m_thread.
    explicit KeepChanging(const QStringList &files)
        : m_thread([this, files] {
            while (!m_stop) {
                // With a null times argument utimensat sets both times of the file to the present.
                // The bytes stay as they are and the file is not opened, so a test that counts
                // opens does not count these.
                for (const QString &file : files)
                    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), nullptr, 0);
                // One pause follows a pass over all the files, so three files change about as
                // often as one does, and the thread does not take a whole processor.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        })
    {
    }
    ~KeepChanging()
    {
        // The flag must be set before the join, since the loop ends only on it; the other way
        // round the join would wait for ever. The join returns after the present pass and its 3 ms
        // pause.
        m_stop = true;
        m_thread.join();
    }

private:
    // Written by the destroying thread and read by the loop, hence atomic. It has to stay above
    // m_thread, as members are initialised in the order of their declaration.
    std::atomic<bool> m_stop{ false };
    // A std::thread destroyed while still joinable ends the program, so the destructor joins it in
    // any case.
    std::thread m_thread;
};

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table, and the slot of the same name without the ending then runs once for each
// row, fetching its columns with QFETCH by name and type. A check that fails returns from the slot
// at once, so what must be undone is left to destructors and scope guards.
class TestAppState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStart();
    void repairsInterruptedMeetings();
    void preloadedMeetingsAreTheFileOnDisk_data();
    void preloadedMeetingsAreTheFileOnDisk();
    void largeStoreSavedBeforeTranscriptsAreMade_data();
    void largeStoreSavedBeforeTranscriptsAreMade();
    void unreadableMeetingsKeepsCopyAndResumes_data();
    void unreadableMeetingsKeepsCopyAndResumes();
    void unreadablePeopleIsBackedUpBeforeRewrite();
    void blockedPeopleSavesAreSaid_data();
    void blockedPeopleSavesAreSaid();
    void storeNotReadWholeIsKeptUnwritten_data();
    void storeNotReadWholeIsKeptUnwritten();
    void storeThatKeepsChangingIsReadOnceOffTheMainThread_data();
    void storeThatKeepsChangingIsReadOnceOffTheMainThread();
    void blockedStoresMergeWithoutDuplicates();
    void peopleOfOneNameStayTwo_data();
    void peopleOfOneNameStayTwo();
    void replacedStoreIsWrittenAtQuit_data();
    void replacedStoreIsWrittenAtQuit();
    void startReadThatDoesNotAnswer_data();
    void startReadThatDoesNotAnswer();
    void failedSaveIsSaidUntilNextSave_data();
    void failedSaveIsSaidUntilNextSave();
    void selectionFallsBackToFirst();
    void search_data();
    void search();
    void toasts();
    void railPosition();
    void addPerson();
    void saveWritesPrivateFilesAndCoalesces();
    void everyProblemIsNamed();
    void shortAutoStopSaysNothingWasKept_data();
    void shortAutoStopSaysNothingWasKept();
    void session();

private:
    // A file that cannot be opened gives an empty array, just as an empty file does. Tests that
    // need to tell the two apart ask QFileInfo::exists instead.
    static QByteArray readFile(const QString &path);
};

using RecordFixtures::meeting;

QByteArray TestAppState::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A home without any store gives an empty state, the audio folder, and the default rail position.
void TestAppState::firstStart()
{
    TempHome home;
    AppState state;
    QVERIFY(QFileInfo(home.appSupportDir() + QStringLiteral("/Audio")).isDir());
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(state.people().isEmpty());
    QVERIFY(!state.selectedMeetingID());
    QVERIFY(!state.selectedMeeting());
    QCOMPARE(state.edgeRailPosition(), EdgeRailPosition::right);
    QVERIFY(!state.session());
    QVERIFY(!state.toastMessage());
    // Nothing was changed, so even a forced flush has nothing to write: the start alone must not
    // leave empty store files behind.
    state.flushStore();
    QVERIFY(!QFileInfo::exists(state.meetingsFile()));
    QVERIFY(!QFileInfo::exists(state.peopleFile()));
}

// Meetings that a stopped program left in the middle of recording or transcribing are loaded as
// failed, with the progress back at 0 and a message that asks for a retry. Impossible values are
// repaired too: the duration of -3 becomes 0.
void TestAppState::repairsInterruptedMeetings()
{
    TempHome home;
    MeetingRecord a = meeting(QStringLiteral("a"), QStringLiteral("A"));
    a.status = MeetingStatus::transcribing;
    a.progress = 0.4;
    MeetingRecord b = meeting(QStringLiteral("b"), QStringLiteral("B"));
    b.status = MeetingStatus::recording;
    b.duration = -3;
    // The bytes are kept as well as written, so that the end of the test can show that the repair
    // took place in memory only.
    const QByteArray original = *RecordJson::encodeList(QList<MeetingRecord>{a, b});
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), original);

    AppState state;
    QCOMPARE(state.meetings().size(), 2);
    for (const auto &m : state.meetings()) {
        QCOMPARE(m.status, MeetingStatus::failed);
        QCOMPARE(m.progress, 0.0);
        QCOMPARE(m.errorMessage, QStringLiteral("앱이 종료되어 중단되었습니다. 다시 받아쓰기를 눌러 재시도해 주세요."));
    }
    QCOMPARE(state.meetings()[1].duration, 0.0);
    // No selection was made, so the first meeting of the list is the selected one.
    QCOMPARE(state.selectedMeetingID().value_or(QString()), QStringLiteral("a"));
    state.flushStore();
    QCOMPARE(readFile(state.meetingsFile()), original); // unchanged until the next save
}

// Meetings read ahead at start-up are taken only while the file is still the
// one that was read: a save of another copy that was quitting, or any other
// change of its content in the meantime, is read again (a change of its mode
// alone is not). A start that finds the lock of a
// running copy (which it will only hand over to) reads nothing ahead.
void TestAppState::preloadedMeetingsAreTheFileOnDisk_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("taken"); // the meetings read ahead are the ones used
    QTest::newRow("unchanged") << QString() << true;
    QTest::newRow("only its mode changed") << QStringLiteral("chmod") << true;
    QTest::newRow("replaced") << QStringLiteral("replace") << false;
    QTest::newRow("rewritten in place") << QStringLiteral("rewrite") << false;
    QTest::newRow("removed") << QStringLiteral("remove") << false;
    QTest::newRow("a running copy holds the lock") << QStringLiteral("locked") << false;
}

void TestAppState::preloadedMeetingsAreTheFileOnDisk()
{
    QFETCH(QString, change);
    QFETCH(bool, taken);
    TempHome home;
    const QString file = home.appSupportDir() + QStringLiteral("/meetings.json");
    // The same lock path is given to StorePreload below. It exists only in the row that writes it,
    // so the other rows start as the only copy.
    const QString lock = home.appSupportDir() + QStringLiteral("/.talvik.lock");
    const QList<MeetingRecord> before{meeting(QStringLiteral("a"), QStringLiteral("A")),
                                      meeting(QStringLiteral("b"), QStringLiteral("B"))};
    // This list shares no id with the one before, so a result made from the wrong version of the
    // file cannot look right.
    const QList<MeetingRecord> after{meeting(QStringLiteral("c"), QStringLiteral("C"))};
    writeFile(file, *RecordJson::encodeList(before));
    // The parent's process id serves because it belongs to a live process that is not this one.
    if (change == QLatin1String("locked")) // a lock file as a live copy leaves it: its process id first
        writeFile(lock, QByteArray::number(qint64(getppid())) + "\ntalvik\nhost\n");
    // The counters run on through the rows of this test, so the checks compare differences from
    // here rather than totals.
    const StorePreload::Counts counts = StorePreload::counts();
    StorePreload::start(file, lock);
    // A read that no state takes would otherwise be left over for the next row; the guard drops it
    // also when a check fails and returns early.
    auto dropRead = qScopeGuard([] { StorePreload::discard(); });
    // The file may be changed only after the read has ended. Changed earlier, it could be read in
    // its new form, and the row would no longer test a stale read.
    QTRY_VERIFY_WITH_TIMEOUT(StorePreload::readEnded(), kLoadedWaitMs);
    // With the lock held readEnded turns true as well, but without a read: the difference is 0
    // there and 1 in the other rows.
    QCOMPARE(StorePreload::counts().read - counts.read, change == QLatin1String("locked") ? 0 : 1);
    QList<MeetingRecord> expected = before;
    if (change == QLatin1String("replace")) {
        // The new version is written under another name and moved into place, so the path leads to
        // a different file. The old one is removed first because QFile::rename does not overwrite.
        writeFile(file + QStringLiteral(".new"), *RecordJson::encodeList(after));
        QVERIFY(QFile::remove(file) && QFile::rename(file + QStringLiteral(".new"), file));
        expected = after;
    } else if (change == QLatin1String("rewrite")) {
        // Here the file stays the same one and only its content changes. It is closed before the
        // state is made, since the bytes may still be in QFile's buffer until then.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(*RecordJson::encodeList(after));
        f.close();
        expected = after;
    } else if (change == QLatin1String("remove")) {
        // Records read ahead must not bring back a store that is gone, so an empty list is
        // expected.
        QVERIFY(QFile::remove(file));
        expected.clear();
    } else if (change == QLatin1String("chmod")) {
        // A change of mode moves the file's status time but neither its content nor its
        // modification time.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    }
    AppState state;
    QCOMPARE(state.meetings(), expected);
    // Comparing the lists is not enough for the unchanged and chmod rows, as a fresh read would
    // give the same meetings. Only this counter shows whether the ones read ahead were used.
    QCOMPARE(StorePreload::counts().taken - counts.taken, taken ? 1 : 0);
}

// A large store edited and saved while its transcripts are still the bytes
// that were read (none made yet, or the maker thread busy with them): the
// saved file holds every transcript whole, the edit included.
void TestAppState::largeStoreSavedBeforeTranscriptsAreMade_data()
{
    QTest::addColumn<bool>("making");
    QTest::newRow("none made yet") << false;
    QTest::newRow("while they are made") << true;
}

void TestAppState::largeStoreSavedBeforeTranscriptsAreMade()
{
    QFETCH(bool, making);
    TempHome home;
    QList<MeetingRecord> meetings;
    // This makes 120 meetings of 500 segments each, 60,000 in all, so about 140 bytes for each
    // segment are enough to pass the 8 MiB that are checked below.
    for (int i = 0; i < 120; ++i) {
        MeetingRecord m = meeting(QString::number(i), QStringLiteral("회의 %1").arg(i));
        // Segment s lasts from 3s to 3s + 2.5 seconds, so number 2 runs from 6.0 to 8.5. The
        // speakers take turns by s % 2, which gives the speaker renamed later 250 of the 500
        // segments.
        for (int s = 0; s < 500; ++s)
            m.segments.edit().append(TranscriptSegment{QUuid::createUuid(), s * 3.0, s * 3.0 + 2.5,
                                                       QStringLiteral("화자 %1").arg(s % 2),
                                                       QStringLiteral("회의 %1 발언 %2: 출시 일정과 베타 피드백을 검토했습니다").arg(i).arg(s)});
        m.speakers = {QStringLiteral("화자 0"), QStringLiteral("화자 1")};
        meetings.append(std::move(m));
    }
    const QByteArray bytes = *RecordJson::encodeList(meetings);
    QVERIFY(bytes.size() >= 8 << 20); // read in parts, transcripts left as bytes
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), bytes);

    AppState state;
    // Holding the start-up work keeps the transcripts as bytes until the test says otherwise.
    // Without it they might be made before the edit, and the first row would test an ordinary
    // save.
    state.holdStartupWork();
    // Confirms the starting point for the very meeting that is edited below.
    QVERIFY(!state.meetings().at(40).segments.isMade());
    // The spy has to be there before the work starts, or the signal could be missed.
    QSignalSpy made(&state, &AppState::transcriptsMade);
    if (making)
        state.runStartupWork();
    // The edit touches one meeting out of 120. Its transcript must be there for the new name to go
    // into its segments, while the others can still be in any stage when the flush writes them.
    state.renameSpeaker(QStringLiteral("40"), QStringLiteral("화자 1"), QStringLiteral("김"));
    state.flushStore();

    // The expected result is built from the records made above and not from the state, so a
    // mistake in the rename itself shows too. The name changes in the segments and in the list of
    // speakers.
    QList<MeetingRecord> expected = meetings;
    MeetingRecord &renamed = expected[40];
    for (TranscriptSegment &s : renamed.segments.edit()) {
        if (s.speaker == QStringLiteral("화자 1"))
            s.speaker = QStringLiteral("김");
    }
    renamed.speakers = {QStringLiteral("화자 0"), QStringLiteral("김")};
    const auto saved = RecordJson::readMeetingsFile(state.meetingsFile(), 1);
    QVERIFY(saved);
    QCOMPARE(saved->size(), expected.size());
    // Compared one by one so that a failure names the index of the meeting instead of only saying
    // that two long lists differ.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(saved->at(i) == expected.at(i), qPrintable(QString::number(i)));
    // The edit and the save in the middle of the making must neither stop it nor make it report
    // its end twice.
    if (making)
        QTRY_COMPARE_WITH_TIMEOUT(made.count(), 1, kLoadedWaitMs);
}

void TestAppState::unreadableMeetingsKeepsCopyAndResumes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The list is never closed and holds the byte 0xff, which cannot occur in UTF-8.
    QTest::newRow("not json") << QByteArray("[{\"id\": \"x\", \xff garbage");
    QByteArray missing = *RecordJson::encodeList(QList<MeetingRecord>{meeting(QStringLiteral("a"), QStringLiteral("A"))});
    // Takes one key with its comma out of otherwise good JSON. The text must match what the
    // encoder writes, without blanks; if it did not, nothing would be replaced and the file would
    // stay readable.
    missing.replace(",\"isFavorite\":false", "");
    QTest::newRow("record lacks a key") << missing;
    QByteArray huge = *RecordJson::encodeList(QList<MeetingRecord>{meeting(QStringLiteral("a"), QStringLiteral("A"))});
    // The largest double is about 1.8e308, so 2e308 is well-formed JSON whose number has no finite
    // value as a double.
    huge.replace("\"duration\":60", "\"duration\":2e308");
    QTest::newRow("duration beyond a double") << huge;
}

void TestAppState::unreadableMeetingsKeepsCopyAndResumes()
{
    QFETCH(QByteArray, bytes);
    TempHome home;
    // The copy's name carries the whole seconds of the clock. The fraction of .75 shows that they
    // are cut and not rounded up: the name expected below ends in 1800000000, not 1800000001.
    ManualClock clock(Date::fromUnixSeconds(1800000000.75));
    const QString file = home.appSupportDir() + QStringLiteral("/meetings.json");
    writeFile(file, bytes);
    // The people file is good and holds one person, so the test can see that a broken meetings
    // file does not cost the user the other store.
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"),
              *RecordJson::encodeList(QList<PersonContact>{PersonContact{QUuid::createUuid(), QStringLiteral("기존"), {}, {}, {}, {}, 1, {}}}));

    {
        AppState state;
        QVERIFY(state.meetings().isEmpty());
        const QString backup = home.appSupportDir() + QStringLiteral("/meetings.corrupted.1800000000.json");
        // The copy must hold the very bytes of the broken file, so that something can still be
        // recovered from it.
        QCOMPARE(readFile(backup), bytes);
        QTRY_VERIFY_WITH_TIMEOUT(state.toastMessage(), kLoadedWaitMs);
        QVERIFY2(state.toastMessage()->contains(backup), qPrintable(*state.toastMessage()));
        // The broken content lies in the copy, so writing over the store loses nothing and saving
        // goes on.
        QVERIFY(!state.storeWriteBlocked());

        // Work done after such a start is kept.
        state.addPerson(QStringLiteral("새 사람"), QString());
        state.flushStore();
    }
    // The first state is gone by now, so these two people can only come from the file it wrote:
    // the one that was there before and the new one, which stands first.
    AppState again;
    QCOMPARE(again.people().size(), 2);
    QCOMPARE(again.people().first().name, QStringLiteral("새 사람"));
    QVERIFY(!again.toastMessage());
}

// The people file is valid JSON of the wrong kind, with a number for a name. The meetings beside
// it are loaded as usual, the people start empty, and the broken bytes are copied aside before the
// next save writes over them.
void TestAppState::unreadablePeopleIsBackedUpBeforeRewrite()
{
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000100));
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
              *RecordJson::encodeList(QList<MeetingRecord>{meeting(QStringLiteral("a"), QStringLiteral("A"))}));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[{\"name\": 3}]");
    AppState state;
    QCOMPARE(state.meetings().size(), 1);
    QVERIFY(state.people().isEmpty());
    QCOMPARE(readFile(home.appSupportDir() + QStringLiteral("/people.corrupted.1800000100.json")), QByteArray("[{\"name\": 3}]"));
    state.addPerson(QStringLiteral("김"), QString());
    state.flushStore();
    // Only the person added in this run is in the file now; nothing of the broken record was
    // carried over.
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->size(), 1);
}

void TestAppState::blockedPeopleSavesAreSaid_data()
{
    QTest::addColumn<QString>("stem");        // the unreadable file whose copy cannot be made
    // Only the people notice has a place for the path. The meetings notice has none, and
    // QString::arg then leaves the text as it is, so one check serves both rows.
    QTest::addColumn<QString>("startNotice"); // %1: the file
    QTest::newRow("people") << QStringLiteral("people")
                            << QStringLiteral("사람 목록 파일 %1 을 읽을 수 없고 사본도 만들지 못했습니다. "
                                              "파일을 지키기 위해 이번 실행에서는 사람 목록을 저장하지 않습니다.");
    QTest::newRow("meetings") << QStringLiteral("meetings")
                              << QStringLiteral("회의 파일을 읽을 수 없고 사본도 만들지 못했습니다. "
                                                "파일을 지키기 위해 이번 실행에서는 회의와 사람 목록을 저장하지 않습니다.");
}

// An unreadable file whose copy cannot be made (a folder stands where the
// copy goes) blocks the people saves: the start-up says so, and so does every
// person added, while the file keeps its bytes.
void TestAppState::blockedPeopleSavesAreSaid()
{
    QFETCH(QString, stem);
    QFETCH(QString, startNotice);
    TempHome home;
    // The name of the copy follows this clock. The test advances it three times by 3.5 s, 10.5 s
    // in all, so the 30 folders made below block every name that it can come to.
    ManualClock clock(Date::fromUnixSeconds(1800000200));
    const QString file = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".json");
    // The same bytes are unreadable as people and as meetings, so both rows can use them.
    writeFile(file, "[{\"name\": 3}]");
    // Folders where the copies would go, for every second the test reaches.
    for (int second = 0; second < 30; ++second)
        QVERIFY(QDir().mkpath(
            home.appSupportDir() + QStringLiteral("/%1.corrupted.%2.json").arg(stem).arg(1800000200 + second)));

    AppState state;
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage().value_or(QString()), startNotice.arg(QDir::toNativeSeparators(file)), kLoadedWaitMs);
    // A toast stays for 3.5 s. It has to be gone before the next step, or the later text could not
    // be told from one left over.
    clock.advance(3500);
    QVERIFY(!state.toastMessage());

    // The file named as the cause differs by row: the people file itself, or the meetings file,
    // whose damage holds back the people saves too.
    const QString failure
        = QStringLiteral("사람 목록을 저장하지 못했습니다: %1. 내용이 손상되었고, 그 사본을 둘 수 없습니다. "
                         "폴더를 쓸 수 있게 하거나 공간을 비우면 자동으로 사본을 만들고 저장합니다.")
              .arg(stem == QLatin1String("people")
                      ? QDir::toNativeSeparators(state.peopleFile())
                      : QStringLiteral("회의 파일 %1 을 읽을 수 없습니다")
                            .arg(QDir::toNativeSeparators(state.meetingsFile())));
    // Two people are added to show that the failure is said each time and not only at the first.
    // Clearing the toast in between makes the second message a new one.
    for (const QString &name : {QStringLiteral("김"), QStringLiteral("이")}) {
        state.addPerson(name, QString());
        QCOMPARE(state.toastMessage().value_or(QString()), failure);
        clock.advance(3500);
        QVERIFY(!state.toastMessage());
    }
    // The blocked saves cost nothing in memory: both people are still in the list, though not on
    // disk.
    QCOMPARE(state.people().size(), 2);
    state.flushStore();
    QCOMPARE(readFile(file), QByteArray("[{\"name\": 3}]"));
}

void TestAppState::storeNotReadWholeIsKeptUnwritten_data()
{
    QTest::addColumn<QString>("stem"); // the store file that cannot be read
    QTest::addColumn<QString>("inPlace"); // what stands in its place
    QTest::addColumn<QString>("notice"); // %1: the file
    // The reason is filled in with replace and not with arg, because arg always fills the lowest
    // marker, which in the people text is %1, the path. That one is filled by the test, as the
    // path is known only there. Each row works on a copy, since replace changes the string it is
    // called on.
    const QString meetings = QStringLiteral("회의 파일을 읽지 못했습니다: %2. "
                                            "파일을 지키기 위해 이번 실행에서는 회의와 사람 목록을 저장하지 않습니다.");
    const QString people = QStringLiteral("사람 목록 파일 %1 을 읽지 못했습니다: %2. "
                                          "파일을 지키기 위해 이번 실행에서는 사람 목록을 저장하지 않습니다.");
    const QString memories = QStringLiteral("메모리 파일을 읽지 못했습니다: %2. "
                                            "파일을 지키기 위해 이번 실행에서는 메모리를 저장하지 않습니다.");
    const QString folder = QStringLiteral("같은 이름의 폴더가 있습니다");
    const QString pipe = QStringLiteral("일반 파일이 아닙니다");
    QTest::newRow("meetings, a folder") << QStringLiteral("meetings") << QStringLiteral("folder")
                                        << QString(meetings).replace(QStringLiteral("%2"), folder);
    QTest::newRow("meetings, a pipe") << QStringLiteral("meetings") << QStringLiteral("pipe")
                                      << QString(meetings).replace(QStringLiteral("%2"), pipe);
    QTest::newRow("people, a pipe") << QStringLiteral("people") << QStringLiteral("pipe")
                                    << QString(people).replace(QStringLiteral("%2"), pipe);
    QTest::newRow("memories, a pipe") << QStringLiteral("memories") << QStringLiteral("pipe")
                                      << QString(memories).replace(QStringLiteral("%2"), pipe);
    const QString loop = QStringLiteral("파일의 링크가 서로를 가리키고 있어 실제 파일에 닿지 않습니다");
    QTest::newRow("meetings, a link loop") << QStringLiteral("meetings") << QStringLiteral("loop")
                                           << QString(meetings).replace(QStringLiteral("%2"), loop);
    QTest::newRow("people, a link loop") << QStringLiteral("people") << QStringLiteral("loop")
                                         << QString(people).replace(QStringLiteral("%2"), loop);
}

// A store file that could not be read whole (an error, or a file that kept
// changing through every try) is no broken file: nothing is copied aside as
// unreadable, the start-up says why, and that store is not written this run.
// A pipe in the file's place does not hold the start-up.
void TestAppState::storeNotReadWholeIsKeptUnwritten()
{
    QFETCH(QString, stem);
    QFETCH(QString, inPlace);
    QFETCH(QString, notice);
    TempHome home;
    // The clock stands still unless advanced, so the toast cannot run out while the test waits for
    // it.
    ManualClock clock(Date::fromUnixSeconds(1800000300));
    const QString file = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".json");
    QVERIFY(QDir().mkpath(home.appSupportDir()));
    // Three things that are no store: a folder, a link that points to itself, which the system
    // gives up on when it is opened, and a pipe. A plain open of a pipe for reading waits until
    // someone writes to it, which nobody does here.
    if (inPlace == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(file));
    else if (inPlace == QLatin1String("loop"))
        QVERIFY(QFile::link(file, file));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // Asks for the kind of thing and not just for something of that name, as a save that put a
    // regular file there would otherwise pass. The link is tested with isSymLink because exists
    // follows links and finds nothing behind this one. The QFileInfo is made anew on each call,
    // since it remembers what it saw.
    const auto stillInPlace = [&] {
        const QFileInfo info(file);
        return inPlace == QLatin1String("folder") ? info.isDir()
            : inPlace == QLatin1String("loop")    ? info.isSymLink() && info.symLinkTarget() == file
                                                  : info.exists() && !info.isFile() && !info.isDir();
    };

    AppState state;
    QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage().value_or(QString()),
        QString(notice).replace(QStringLiteral("%1"), QDir::toNativeSeparators(file)), kLoadedWaitMs);
    // This flag tells of the meetings store alone. The people and memories rows leave it false,
    // although their own store is blocked.
    QCOMPARE(state.storeWriteBlocked(), stem == QLatin1String("meetings"));
    // AllEntries is asked for so that a copied folder or pipe would be found as well as a copied
    // file.
    QCOMPARE(
        QDir(home.appSupportDir()).entryList({ QStringLiteral("*.corrupted.*") }, QDir::AllEntries), QStringList());

    state.addPerson(QStringLiteral("김"), QString());
    state.loadDemoMeeting(); // a meeting and its memories
    state.flushStore();
    QVERIFY(stillInPlace());
    // The other stores are saved as usual.
    if (stem != QLatin1String("meetings"))
        QVERIFY(QFileInfo(state.meetingsFile()).isFile());
    // The people file is looked for in this row only: in the people row it is the blocked one, and
    // blocked meetings hold back the people as well.
    if (stem == QLatin1String("memories"))
        QVERIFY(QFileInfo(state.peopleFile()).isFile());
}

void TestAppState::storeThatKeepsChangingIsReadOnceOffTheMainThread_data()
{
    QTest::addColumn<QStringList>("stems"); // the store files another program keeps changing
    QTest::newRow("meetings") << QStringList{ QStringLiteral("meetings") };
    QTest::newRow("people") << QStringList{ QStringLiteral("people") };
    QTest::newRow("memories") << QStringList{ QStringLiteral("memories") };
    QTest::newRow("all three") << QStringList{ QStringLiteral("meetings"), QStringLiteral("people"),
        QStringLiteral("memories") };
}

// A store file that another program keeps changing through the start-up
// read is read once, on another thread than the main one: the read's
// verdict stands and is said, and that store is not written this run.
void TestAppState::storeThatKeepsChangingIsReadOnceOffTheMainThread()
{
    QFETCH(QStringList, stems);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000400));
    // The folder is made by hand since the state, which would make it, does not exist yet when the
    // files are written.
    const QString folder = home.appSupportDir();
    QVERIFY(QDir().mkpath(folder));
    // An empty list padded to a size no other read of the start-up reaches.
    const QByteArray content = "[" + QByteArray(1 << 20, ' ') + "]";
    QStringList files;
    for (const QString &stem : std::as_const(stems)) {
        files.append(folder + QLatin1Char('/') + stem + QStringLiteral(".json"));
        writeFile(files.last(), content);
    }
    // Runs from here to the end of the test, through both the trial read and the start. Being
    // declared after the home, it is destroyed first, so its thread has ended before the temporary
    // folder goes.
    KeepChanging writer(files);

    // What one read of such a file opens.
    int opensPerRead = 0;
    {
        // A single read may try several times and open the file again for each try. The number is
        // therefore measured here on the same changing file instead of being written into the
        // test, and the start is held to it.
        FileEvents opens(files.first(), IN_OPEN);
        QByteArray bytes;
        // The reader asks this callback for room of a given size; the array is resized on each
        // call and lives on outside the read.
        const StableFile::Result one = StableFile::readWhole(files.first(), [&bytes](size_t size) {
            bytes.resize(qsizetype(size));
            return bytes.data();
        });
        // The test rests on this: if the file could be read whole in spite of the writer, the
        // counts below would mean nothing.
        QVERIFY2(one.outcome == StableFile::Outcome::keepsChanging, "the file did not keep changing");
        opensPerRead = int(opens.take().size());
    }

    std::vector<std::unique_ptr<FileEvents>> opens;
    for (const QString &file : std::as_const(files))
        opens.push_back(std::make_unique<FileEvents>(file, IN_OPEN));
    // Counts what this thread has read, so reads on other threads do not show in it. A negative
    // number is refused, as no difference could be taken from it.
    const qint64 readBefore = threadBytesRead();
    QVERIFY(readBefore >= 0);
    // As main() starts: the reads first, then the state.
    StorePreload::start(folder + QStringLiteral("/meetings.json"), folder + QStringLiteral("/.talvik.lock"));
    // Drops what the state did not take, also after a failed check, so that the next row begins
    // with a read of its own.
    auto dropRead = qScopeGuard([] { StorePreload::discard(); });
    AppState state;
    // Taken directly after the construction, before the checks below can add reads of their own.
    const qint64 readHere = threadBytesRead() - readBefore;
    // The limit is the size of one file, 1,048,578 bytes: the padding of 1 MiB and two brackets.
    // Reading even one of the files whole on this thread would reach it.
    QVERIFY2(readHere < content.size(),
        qPrintable(QStringLiteral("the main thread read %1 bytes during the start").arg(readHere)));
    for (int i = 0; i < files.size(); ++i) {
        // As many opens as one read makes are allowed, or fewer. More would mean that the state,
        // not content with the first verdict, read the file a second time.
        const int count = int(opens[size_t(i)]->take().size());
        QVERIFY2(count <= opensPerRead,
            qPrintable(QStringLiteral("%1 was opened %2 times; one read opens it %3 times")
                    .arg(files.at(i))
                    .arg(count)
                    .arg(opensPerRead)));
        // Both markers are filled by one call of arg, so a percent sign in the path is not taken
        // for a marker.
        const QString notice = QStringLiteral("%1: %2. 다른 프로그램이 계속 바꾸고 있어 온전히 읽지 못했습니다. 이번 "
                                              "실행의 변경 내용은 저장되지 않습니다. 그 프로그램이 파일을 다 쓰면 "
                                              "자동으로 읽어 와 저장합니다.")
                                   .arg(QStringLiteral("읽을 수 없습니다"), QDir::toNativeSeparators(files.at(i)));
        // Asks for a part of the text only, because with several stores blocked the notices stand
        // together in one string.
        QVERIFY2(state.storeSaveProblem().contains(notice), qPrintable(state.storeSaveProblem()));
    }
    QCOMPARE(state.storeWriteBlocked(), stems.contains(QStringLiteral("meetings")));
    QCOMPARE(state.barTools()->memoriesWriteBlocked(), stems.contains(QStringLiteral("memories")));
}

// Stores blocked at start-up (a pipe stands where each file is) that the
// user changes meanwhile: once their files can be read, the file's people and
// memories join this run's without a second copy of any (the same person by
// id, the same memory by text and source), and what was deleted during the
// block stays deleted. People of the same names are other people.
void TestAppState::blockedStoresMergeWithoutDuplicates()
{
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000500));
    const QString folder = home.appSupportDir();
    QVERIFY(QDir().mkpath(folder));
    const QString peopleFile = folder + QStringLiteral("/people.json");
    const QString memoryFile = folder + QStringLiteral("/memories.json");
    // A pipe cannot be read as a store, so both stores are blocked from the start, until the pipes
    // are taken away below.
    for (const QString &file : { peopleFile, memoryFile })
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

    AppState state;
    BarToolsStore *tools = state.barTools();
    QVERIFY(tools->memoriesWriteBlocked());
    QVERIFY(state.people().isEmpty() && tools->memories().isEmpty());
    state.loadDemoMeeting();
    const MeetingRecord demo = state.meetings().first();
    // A copy of the list from before anything is forgotten; the file's content and the expected
    // result are both built from it. More than two are needed so that some remain once the last is
    // forgotten.
    const QList<MemoryEntry> made = tools->memories();
    QVERIFY(made.size() > 2);
    const MemoryEntry forgotten = made.last();
    tools->forgetMemory(forgotten.id);
    state.addPerson(QStringLiteral("김"), QString());
    state.addPerson(QStringLiteral("이"), QString());
    // The newest person stands first, so this deletes the second one added and leaves the first.
    state.deletePerson(state.people().first().id);

    // Another copy of the same memories (an earlier load of the sample), and
    // the same people with more of their details.
    QList<MemoryEntry> fileMemories;
    // The entries are taken by value and get new ids, so only text and source can show that they
    // are the same memories. The forgotten one is among them and must stay out although its id is
    // a new one.
    for (MemoryEntry entry : made) {
        entry.id = QUuid::createUuid();
        fileMemories.append(entry);
    }
    // The one memory in the file that this run has never seen, and so the one that must be added.
    fileMemories.append(MemoryEntry{ QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("옛 결정"), {} });
    // The forgotten entry as another program edited it: gone by its id.
    fileMemories.append(MemoryEntry{ forgotten.id, forgotten.source, forgotten.text + QStringLiteral(" (고침)"), {} });
    // These people have ids of their own. The first two share their names with the person added
    // and the person deleted in this run, yet both must come in; the deletion holds for an id and
    // not for a name.
    const QList<PersonContact> filePeople{
        PersonContact{ QUuid::createUuid(), QStringLiteral("김"), QStringLiteral("회사"), {}, {}, {}, 3, {} },
        PersonContact{ QUuid::createUuid(), QStringLiteral("이"), {}, {}, {}, {}, 1, {} },
        PersonContact{ QUuid::createUuid(), QStringLiteral("박"), {}, {}, {}, {}, 2, {} },
    };
    // The pipes go before the files are written. Otherwise the write could open the pipe itself,
    // which waits for a reader.
    for (const QString &file : { peopleFile, memoryFile })
        QVERIFY(QFile::remove(file));
    writeFile(peopleFile, *RecordJson::encodeList(filePeople));
    writeFile(memoryFile, *BarToolsStore::encodeMemories(fileMemories));
    // Nothing tells the app that the files have changed; it finds out at its next retry, which
    // this step of the clock brings on.
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tools->memoriesWriteBlocked() && state.storeSaveProblem().isEmpty(), 60000);

    const PersonContact added = state.people().first();
    QCOMPARE(added.name, QStringLiteral("김"));
    // This run's person comes first, followed by the three of the file in their order, so four in
    // all, two of them with the same name.
    QCOMPARE(state.people(), (QList<PersonContact>{ added, filePeople[0], filePeople[1], filePeople[2] }));

    QStringList texts;
    for (const MemoryEntry &m : tools->memories())
        texts.append(m.text);
    QStringList expected;
    // Everything made in this run but the last, forgotten one, plus the one memory that is new in
    // the file. The exact list is compared, so a doubled entry would show as well.
    for (const MemoryEntry &m : made.first(made.size() - 1))
        expected.append(m.text);
    expected.append(QStringLiteral("옛 결정"));
    QCOMPARE(texts, expected);
    QVERIFY(!texts.contains(forgotten.text));

    // After the merge the stores are written again, and the files must hold the merged lists
    // rather than either side alone.
    state.flushStore();
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(peopleFile)).value_or(QList<PersonContact>()),
        state.people());
    QCOMPARE(BarToolsStore::decodeMemories(readFile(memoryFile)).value_or(QList<MemoryEntry>()), tools->memories());
    QCOMPARE(state.meetings().size(), 1);
    QCOMPARE(state.meetings().first().id, demo.id);
}

void TestAppState::peopleOfOneNameStayTwo_data()
{
    QTest::addColumn<bool>("deleted"); // the person added during the block is deleted again
    QTest::newRow("added during the block") << false;
    QTest::newRow("added and deleted during the block") << true;
}

// Two people of one name in a people file that was blocked at start-up,
// and a third of that name added during the block: once the file can be
// read, each stays a person of their own with their own details, and
// deleting the one added removes no one else.
void TestAppState::peopleOfOneNameStayTwo()
{
    QFETCH(bool, deleted);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000550));
    const QString folder = home.appSupportDir();
    QVERIFY(QDir().mkpath(folder));
    const QString peopleFile = folder + QStringLiteral("/people.json");
    QCOMPARE(::mkfifo(QFile::encodeName(peopleFile).constData(), 0600), 0);

    AppState state;
    // Shows that the store is really blocked before the person is added; otherwise the test would
    // be about an ordinary save.
    QVERIFY(!state.storeSaveProblem().isEmpty());
    state.addPerson(QStringLiteral("김민수"), QStringLiteral("C사"));
    // Copied before the deletion, since the person's id is made inside addPerson and can be known
    // only from the state.
    QList<PersonContact> expected{ state.people().first() };
    if (deleted) {
        state.deletePerson(state.people().first().id);
        expected.clear();
    }
    const QList<PersonContact> filePeople{
        PersonContact{ QUuid::createUuid(), QStringLiteral("김민수"), QStringLiteral("A사"), QStringLiteral("팀장"),
            QStringLiteral("a@example.com"), QStringLiteral("A 메모"), 2, {} },
        PersonContact{ QUuid::createUuid(), QStringLiteral("김민수"), QStringLiteral("B사"), QStringLiteral("대리"),
            QStringLiteral("b@example.com"), QStringLiteral("B 메모"), 1, {} },
    };
    // The file's people follow this run's, which gives three people in the first row and two in
    // the second.
    expected += filePeople;
    QVERIFY(QFile::remove(peopleFile));
    writeFile(peopleFile, *RecordJson::encodeList(filePeople));
    clock.advance(AppState::kSaveRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
    // Whole records are compared, so details that moved from one person to the other of the same
    // name would be found.
    QCOMPARE(state.people(), expected);
    state.flushStore();
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(peopleFile)).value_or(QList<PersonContact>()), expected);
}

void TestAppState::replacedStoreIsWrittenAtQuit_data()
{
    // The column kept is true where the other program's content differs from the app's. A removed
    // file leaves nothing to keep, and a touched one still has the app's own bytes.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("act"); // what another program does after the app's last save
    QTest::addColumn<bool>("kept"); // its version is kept beside the store
    QTest::newRow("meetings rewritten in place") << QStringLiteral("meetings.json") << QStringLiteral("inplace") << true;
    QTest::newRow("meetings replaced") << QStringLiteral("meetings.json") << QStringLiteral("replace") << true;
    QTest::newRow("meetings removed") << QStringLiteral("meetings.json") << QStringLiteral("remove") << false;
    QTest::newRow("people replaced") << QStringLiteral("people.json") << QStringLiteral("replace") << true;
    QTest::newRow("memories replaced") << QStringLiteral("memories.json") << QStringLiteral("replace") << true;
    QTest::newRow("meetings touched") << QStringLiteral("meetings.json") << QStringLiteral("touch") << false;
}

// Another program writes its own version over a store (or removes it) after
// the app saved its last change: the quit writes what the app holds again,
// the other version kept whole beside it, so that nothing the user made is
// gone at the next start. A file that still holds the app's bytes (only
// touched) is not rewritten.
void TestAppState::replacedStoreIsWrittenAtQuit()
{
    QFETCH(QString, fileName);
    QFETCH(QString, act);
    QFETCH(bool, kept);
    TempHome home;
    ManualClock clock;
    AppState state;
    // Lets anything left from the start reach the disk before the change that this test is about.
    state.flushStore();
    const bool people = fileName == QLatin1String("people.json");
    const bool memories = fileName == QLatin1String("memories.json");
    const QString file = home.appSupportDir() + QLatin1Char('/') + fileName;
    // Reduces any of the three kinds of store to its ids, so that the checks below need not know
    // which one they look at. Bytes that cannot be decoded give an empty list, and the check for
    // an id then fails.
    const auto idsIn = [people, memories](const QByteArray &bytes) {
        QStringList ids;
        if (memories) {
            for (const MemoryEntry &m : RecordJson::decodeList<MemoryEntry>(bytes).value_or(QList<MemoryEntry>()))
                ids.append(m.id.toString(QUuid::WithoutBraces));
        } else if (people) {
            for (const PersonContact &p : RecordJson::decodeList<PersonContact>(bytes).value_or(QList<PersonContact>()))
                ids.append(p.id.toString(QUuid::WithoutBraces));
        } else {
            for (const MeetingRecord &m : RecordJson::decodeList<MeetingRecord>(bytes).value_or(QList<MeetingRecord>()))
                ids.append(m.id);
        }
        return ids;
    };
    if (memories) {
        MeetingRecord m = meeting(QStringLiteral("m"), QStringLiteral("주간 회의"));
        // Memories are made from the decisions of a meeting, so one decision is enough to give the
        // store an entry.
        m.decisions = { QStringLiteral("금요일에 출시합니다") };
        state.barTools()->ingestMemories(m);
    } else if (people) {
        state.addPerson(QStringLiteral("김민수"), QStringLiteral("A사"));
    } else {
        state.loadDemoMeeting();
    }
    state.flushStore();
    QCoreApplication::processEvents(); // the save's outcome: the app knows the file as its own
    const QString mine = memories ? state.barTools()->memories().first().id.toString(QUuid::WithoutBraces)
        : people                  ? state.people().first().id.toString(QUuid::WithoutBraces)
                                  : state.meetings().first().id;
    // The record has to be on disk at this point; only then is it the other program that takes it
    // away.
    QVERIFY(idsIn(readFile(file)).contains(mine));

    const PersonContact otherPerson{ QUuid::createUuid(), QStringLiteral("이영희"), QStringLiteral("B사"), {}, {}, {}, 0, {} };
    const MeetingRecord otherMeeting = meeting(QStringLiteral("other-1"), QStringLiteral("다른 프로그램의 회의"));
    const MemoryEntry otherMemory{ QUuid::createUuid(), QStringLiteral("다른 회의"), QStringLiteral("다른 결정"), {} };
    const QByteArray other = memories ? *RecordJson::encodeList(QList<MemoryEntry>{ otherMemory })
        : people                      ? *RecordJson::encodeList(QList<PersonContact>{ otherPerson })
                                      : *RecordJson::encodeList(QList<MeetingRecord>{ otherMeeting });
    const QString otherId = memories ? otherMemory.id.toString(QUuid::WithoutBraces)
        : people                     ? otherPerson.id.toString(QUuid::WithoutBraces)
                                     : otherMeeting.id;
    // Opened for reading and writing, the file is not emptied, so it stays the same file and is
    // written over from its start. The resize then cuts it to the new length; without it the rest
    // of a longer app version would stand behind the new text.
    if (act == QLatin1String("inplace")) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::ReadWrite));
        QCOMPARE(out.write(other), other.size());
        QVERIFY(out.resize(other.size()));
    } else if (act == QLatin1String("replace")) {
        // The system's rename puts the new file over the old in one step, so unlike in the row
        // before, the path leads to another file afterwards.
        writeFile(file + QStringLiteral(".other"), other);
        QVERIFY(::rename(QFile::encodeName(file + QStringLiteral(".other")).constData(), QFile::encodeName(file).constData()) == 0);
    } else if (act == QLatin1String("remove")) {
        QVERIFY(QFile::remove(file));
    } else {
        // Only the times move, and by a lot. An app that judged by time alone would take this for
        // another program's version and would write and copy without need.
        const struct timespec later[2] = { { 1900000000, 0 }, { 1900000000, 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), later, 0), 0);
    }
    // Taken after the other program's act and before the quit, to be compared with the state after
    // it.
    struct ::stat before { };
    const bool existed = ::stat(QFile::encodeName(file).constData(), &before) == 0;

    QObject context;
    // Empty until the callback comes, so the wait can tell an answer that is still due from an
    // answer that says the save failed.
    std::optional<bool> saved;
    state.saveBeforeQuit(&context, [&saved](bool ok) { saved = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), kLoadedWaitMs);
    QVERIFY(*saved);
    state.flushStore();
    QVERIFY2(idsIn(readFile(file)).contains(mine), "the app's record is in the store after the quit");
    // The copy's name begins with that of the store, as in meetings.external. followed by more, so
    // a copy of another store would not be counted.
    const QStringList copies = QDir(home.appSupportDir())
                                   .entryList({ QFileInfo(fileName).completeBaseName() + QStringLiteral(".external.*") },
                                       QDir::Files);
    QCOMPARE(copies.size(), kept ? 1 : 0);
    if (kept) {
        // The copy holds the other program's record and nothing else, which shows that it was
        // taken before the app's list was written.
        QCOMPARE(idsIn(readFile(home.appSupportDir() + QLatin1Char('/') + copies.first())), QStringList{ otherId });
    }
    if (act == QLatin1String("touch")) {
        struct ::stat after { };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        // The row is worth something only if the file was there before the quit, for else the
        // inode below would be the zero from the initialisation.
        QVERIFY(existed);
        QCOMPARE(after.st_ino, before.st_ino); // not written again
    }
}

void TestAppState::startReadThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("stem"); // the store whose file does not answer
    QTest::newRow("meetings") << QStringLiteral("meetings");
    QTest::newRow("people") << QStringLiteral("people");
    QTest::newRow("memories") << QStringLiteral("memories");
}

// A store file whose read does not return (a file system that hangs) keeps
// the start waiting a few seconds at most: the state comes up while the read
// still waits, the store is blocked as not answering, and once the read can
// end the file's records are taken and merged with this run's.
void TestAppState::startReadThatDoesNotAnswer()
{
    QFETCH(QString, stem);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000560));
    const QString folder = home.appSupportDir();
    const QString file = folder + QLatin1Char('/') + stem + QStringLiteral(".json");
    const MeetingRecord old = meeting(QStringLiteral("old"), QStringLiteral("옛 회의"));
    // One record of each kind, though a row writes only the one that belongs to its store; the
    // other files do not exist.
    const PersonContact oldPerson{ QUuid::createUuid(), QStringLiteral("옛 사람"), {}, {}, {}, {}, 1, {} };
    const MemoryEntry oldMemory{ QUuid::createUuid(), QStringLiteral("옛 회의"), QStringLiteral("옛 결정"), {} };
    if (stem == QLatin1String("meetings"))
        writeFile(file, *RecordJson::encodeList(QList<MeetingRecord>{ old }));
    else if (stem == QLatin1String("people"))
        writeFile(file, *RecordJson::encodeList(QList<PersonContact>{ oldPerson }));
    else
        writeFile(file, *BarToolsStore::encodeMemories(QList<MemoryEntry>{ oldMemory }));

    // Armed only after the file is written, as from here on an open of this path waits. The path
    // is compared byte for byte, so it must be spelled as the app spells it. hanging_open_arm
    // copies it, so the temporary array may go at the end of the line.
    hanging_open_arm(QFile::encodeName(file).constData());
    // If a check fails before the release below, the guard still lets the waiting open go on and
    // keeps the path from being held for the next row.
    auto release = qScopeGuard([] { hanging_open_release(); });
    std::optional<AppState> state;
    state.emplace();
    // Directly after the construction an open is still waiting, so the state came up without the
    // read. Had the start waited for it to end, even by its limit of a minute, the count would be
    // back at 0.
    QVERIFY2(hanging_open_waiting() > 0, "the start waited for the read to end");
    const QString notice = QStringLiteral("읽을 수 없습니다: %1. 파일이 응답하지 않습니다.")
                               .arg(QDir::toNativeSeparators(file));
    QVERIFY2(state->storeSaveProblem().contains(notice), qPrintable(state->storeSaveProblem()));
    QCOMPARE(state->storeWriteBlocked(), stem == QLatin1String("meetings"));
    QCOMPARE(state->barTools()->memoriesWriteBlocked(), stem == QLatin1String("memories"));

    // Work of this run meanwhile; the retry's look waits on the file too.
    MeetingRecord withDecision = meeting(QStringLiteral("new"), QStringLiteral("새 회의"));
    withDecision.decisions = { QStringLiteral("새 결정") };
    if (stem == QLatin1String("meetings"))
        state->loadDemoMeeting();
    else if (stem == QLatin1String("people"))
        state->addPerson(QStringLiteral("새 사람"), QString());
    else
        state->barTools()->ingestMemories(withDecision);
    // The store is blocked, so what was just added can only be waiting in memory.
    QVERIFY(state->hasUnsavedChanges());
    // The clock is advanced before the release, so the retry comes while the file still does not
    // answer.
    clock.advance(AppState::kSaveRetryMs);
    // The waiting opens look at the flag every 2 ms and go on soon after this, so the rest of the
    // test has to wait for the outcome.
    hanging_open_release();
    QTRY_VERIFY2_WITH_TIMEOUT(state->storeSaveProblem().isEmpty(), qPrintable(state->storeSaveProblem()), kLoadedWaitMs);
    state->flushStore();

    // One meeting of this run and one from the file make two, with the file's last. The file is
    // read back as well, because the merge must also have been saved.
    if (stem == QLatin1String("meetings")) {
        QCOMPARE(state->meetings().size(), 2);
        QCOMPARE(state->meetings().last().id, old.id);
        const auto saved = RecordJson::decodeList<MeetingRecord>(readFile(file));
        QVERIFY(saved);
        QCOMPARE(saved->size(), 2);
        QCOMPARE(saved->last().id, old.id);
    } else if (stem == QLatin1String("people")) {
        QCOMPARE(state->people().size(), 2);
        QCOMPARE(state->people().last(), oldPerson);
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(file)).value_or(QList<PersonContact>()),
            state->people());
    } else {
        const QList<MemoryEntry> memories = state->barTools()->memories();
        // The same order holds for memories: what this run made comes first, what the file held
        // comes last.
        QCOMPARE(memories.first().text, QStringLiteral("새 결정"));
        QCOMPARE(memories.last(), oldMemory);
        QCOMPARE(BarToolsStore::decodeMemories(readFile(file)).value_or(QList<MemoryEntry>()), memories);
    }
}

void TestAppState::failedSaveIsSaidUntilNextSave_data()
{
    QTest::addColumn<QStringList>("fileNames"); // settings.ini: the settings file
    QTest::addColumn<QString>("failure");
    // The text ends before the reason, which is the same in all rows and is added by the test. In
    // the last row one sentence covers two stores, with both paths in the place of %1.
    QTest::newRow("meetings") << QStringList{ QStringLiteral("meetings.json") }
                              << QStringLiteral("회의 목록을 저장하지 못했습니다: %1. ");
    QTest::newRow("people") << QStringList{ QStringLiteral("people.json") }
                            << QStringLiteral("사람 목록을 저장하지 못했습니다: %1. ");
    QTest::newRow("memories") << QStringList{ QStringLiteral("memories.json") }
                              << QStringLiteral("메모리를 저장하지 못했습니다: %1. ");
    QTest::newRow("settings") << QStringList{ QStringLiteral("settings.ini") }
                              << QStringLiteral("설정을 저장하지 못했습니다: %1. ");
    QTest::newRow("memories and settings")
        << QStringList{ QStringLiteral("memories.json"), QStringLiteral("settings.ini") }
        << QStringLiteral("메모리와 설정을 저장하지 못했습니다: %1. ");
}

void TestAppState::failedSaveIsSaidUntilNextSave()
{
    QFETCH(QStringList, fileNames);
    QFETCH(QString, failure);
    TempHome home;
    ManualClock clock; // no retry runs unless the test moves the time
    AppState state;
    int changes = 0;
    // Makes one change in each store of the row and forces the saves. The number in the text makes
    // the change a new one each time. For the settings it picks the side: change 1 gives left,
    // which differs from the right that a first start has.
    const auto change = [&] {
        const QString text = QStringLiteral("변경 %1").arg(++changes);
        for (const QString &fileName : std::as_const(fileNames)) {
            if (fileName == QLatin1String("memories.json")) {
                MeetingRecord m = meeting(QStringLiteral("m"), QStringLiteral("M"));
                m.decisions = {text};
                state.barTools()->ingestMemories(m);
            } else if (fileName == QLatin1String("settings.ini")) {
                state.setEdgeRailPosition(changes % 2 ? EdgeRailPosition::left : EdgeRailPosition::right);
            } else if (fileName == QLatin1String("meetings.json")) {
                state.loadDemoMeeting();
            } else {
                state.addPerson(text, QString());
            }
        }
        state.flushStore();
    };

    // A folder put in place of the file after start: the save cannot land.
    state.flushStore(); // the start-up's own writes have landed
    QStringList files;
    for (const QString &fileName : std::as_const(fileNames)) {
        // The settings file has a path of its own, while the other stores lie in the app's support
        // folder.
        files.append(fileName == QLatin1String("settings.ini") ? Settings::filePath()
                                                               : home.appSupportDir() + QLatin1Char('/') + fileName);
        // The file may not exist yet, so the result of the removal is not looked at. What counts
        // is the folder made next, which a save cannot write over.
        QFile::remove(files.last());
        QVERIFY(QDir().mkpath(files.last()));
    }
    change();
    const QString expected = failure.arg(QDir::toNativeSeparators(files.join(QStringLiteral(", "))))
        + QStringLiteral("같은 이름의 폴더가 있습니다.");
    // Only the beginning is compared here, as more text follows the reason; the end of it is
    // checked on its own.
    QTRY_VERIFY2_WITH_TIMEOUT(
        state.storeSaveProblem().startsWith(expected), qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    QVERIFY(state.storeSaveProblem().endsWith(QStringLiteral("변경 내용은 앱에 남아 있습니다.")));
    // The toast line is not where it is said: a toast does not take it away.
    state.showToast(QStringLiteral("다른 알림"));
    // The toast ends after 3.5 s. The notice about the save must have outlived it.
    clock.advance(3500);
    QVERIFY(state.storeSaveProblem().startsWith(expected));

    // Once the file can be written again, the retry saves and the notice goes.
    for (const QString &file : std::as_const(files))
        QVERIFY(QDir(file).removeRecursively());
    // No new change is made, so what lands now is the change that failed before, kept by the app
    // and tried again by its timer.
    clock.advance(AppState::kSaveRetryMs);
    state.flushStore();
    QTRY_VERIFY_WITH_TIMEOUT(state.storeSaveProblem().isEmpty(), kLoadedWaitMs);
    // Regular files stand where the folders were, so the notice went because the saves succeeded.
    for (const QString &file : std::as_const(files))
        QVERIFY(QFileInfo(file).isFile());
}

void TestAppState::selectionFallsBackToFirst()
{
    TempHome home;
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
              *RecordJson::encodeList(QList<MeetingRecord>{meeting(QStringLiteral("a"), QStringLiteral("A")),
                                                           meeting(QStringLiteral("b"), QStringLiteral("B"))}));
    AppState state;
    QSignalSpy spy(&state, &AppState::selectedMeetingIDChanged);
    state.setSelectedMeetingID(QStringLiteral("b"));
    // Setting the id that is already set is no change, so the spy has counted one signal and not
    // two.
    state.setSelectedMeetingID(QStringLiteral("b"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(state.selectedMeeting()->id, QStringLiteral("b"));
    // No meeting has this id, yet selectedMeeting still gives one: the first in the list.
    state.setSelectedMeetingID(QStringLiteral("gone"));
    QCOMPARE(state.selectedMeeting()->id, QStringLiteral("a"));
}

void TestAppState::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");
    // A query of blanks and line breaks counts as no query, so all meetings are shown in the order
    // of the store. Plain literals may be used in these rows, since Qt Test takes them as QString.
    QTest::newRow("blanks show all") << "  \n " << QStringList{"roadmap", "speaker", "action"};
    QTest::newRow("case and spaces") << " RoadMap " << QStringList{"roadmap"};
    // The name stands in the speaker field of a segment and in no title or summary, so the meeting
    // can be found only through its transcript.
    QTest::newRow("speaker name only") << "김민수" << QStringList{"speaker"};
    QTest::newRow("segment text") << "예산" << QStringList{"speaker"};
    QTest::newRow("summary") << "분기 요약" << QStringList{"roadmap"};
    QTest::newRow("action item is not searched") << "보고서 제출" << QStringList{};
    // Both words occur in the data, but in the titles of two different meetings. The query is
    // looked for as one piece and not word by word.
    QTest::newRow("words must stand together") << "roadmap 회의" << QStringList{};
}

void TestAppState::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, ids);
    TempHome home;
    // Each record carries its words in a different field: title and summary, speaker and segment
    // text, or an action item. A query that finds something thus tells which field was searched.
    MeetingRecord r = meeting(QStringLiteral("roadmap"), QStringLiteral("Q3 roadmap 정리"));
    r.summary = QStringLiteral("분기 요약입니다");
    MeetingRecord s = meeting(QStringLiteral("speaker"), QStringLiteral("주간 회의"));
    s.segments.edit().append(TranscriptSegment{QUuid::createUuid(), 0, 1, QStringLiteral("김민수"), QStringLiteral("예산 이야기")});
    MeetingRecord a = meeting(QStringLiteral("action"), QStringLiteral("기타"));
    a.actionItems = {QStringLiteral("보고서 제출")};
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), *RecordJson::encodeList(QList<MeetingRecord>{r, s, a}));
    AppState state;
    state.setSearchQuery(query);
    QStringList got;
    for (const auto &m : state.filteredMeetings())
        got << m.id;
    QCOMPARE(got, ids);
}

void TestAppState::toasts()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    // A, then B after 1 s: B shows from 1 s and is cleared at 4.5 s; A's timer does nothing.
    state.showToast(QStringLiteral("A"));
    clock.advance(1000);
    state.showToast(QStringLiteral("B"));
    QCOMPARE(state.toastMessage().value_or(QString()), QStringLiteral("B"));
    // The clock is at 3.5 s now, when the timer of A is due. It finds B shown and leaves it.
    clock.advance(2500);
    QCOMPARE(state.toastMessage().value_or(QString()), QStringLiteral("B"));
    // This makes 4.499 s, one millisecond before B has had its full 3.5 s; the next step completes
    // them.
    clock.advance(999);
    QCOMPARE(state.toastMessage().value_or(QString()), QStringLiteral("B"));
    clock.advance(1);
    QVERIFY(!state.toastMessage());

    // A twice, at 0 s and 2 s: the first timer clears it at 3.5 s.
    state.showToast(QStringLiteral("A"));
    clock.advance(2000);
    state.showToast(QStringLiteral("A"));
    // The clock is 3.499 s past the first of the two. The second showing of the same text does not
    // lengthen the time, so the last millisecond clears it after only 1.5 s of its own.
    clock.advance(1499);
    QVERIFY(state.toastMessage());
    clock.advance(1);
    QVERIFY(!state.toastMessage());
}

void TestAppState::railPosition()
{
    TempHome home;
    // A stored value that names no known position; the state falls back to the right side.
    Settings::setValue(QStringLiteral("talvik.mac.edgeRailPosition"), QStringLiteral("top"));
    {
        AppState state;
        QCOMPARE(state.edgeRailPosition(), EdgeRailPosition::right);
        auto &rail = EdgeRailWindowController::shared();
        // The window controller is shared by the whole process and may have been applied before,
        // so the test counts from here.
        const int before = rail.applyCount();
        QSignalSpy spy(&state, &AppState::edgeRailPositionChanged);
        state.setEdgeRailPosition(EdgeRailPosition::right); // equal value: stored and applied, no notification
        QCOMPARE(rail.applyCount(), before + 1);
        QCOMPARE(spy.count(), 0);
        // The setter replaced the unusable stored value, although the position itself did not
        // change.
        QCOMPARE(Settings::value(QStringLiteral("talvik.mac.edgeRailPosition")).toString(), QStringLiteral("right"));
        state.setEdgeRailPosition(EdgeRailPosition::hidden);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(rail.position(), EdgeRailPosition::hidden);
    }
    // A second state starts from the settings that the first one left, so the position lasts
    // beyond one run.
    AppState again;
    QCOMPARE(again.edgeRailPosition(), EdgeRailPosition::hidden);
}

void TestAppState::addPerson()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    // A name of blanks only is refused, even though a company is given.
    state.addPerson(QStringLiteral(" \n "), QStringLiteral("회사"));
    QVERIFY(state.people().isEmpty());
    state.addPerson(QStringLiteral("이전"), QString());
    // The name is trimmed at both ends, but the company is kept exactly as typed; the checks below
    // hold both. The new person stands before the one added earlier.
    state.addPerson(QStringLiteral("  김하늘 \n"), QStringLiteral("  Talvik  "));
    QCOMPARE(state.people().size(), 2);
    const PersonContact &p = state.people().first();
    QCOMPARE(p.name, QStringLiteral("김하늘"));
    QCOMPARE(p.company, QStringLiteral("  Talvik  "));
    QCOMPARE(p.meetingCount, 0);
    QVERIFY(p.role.isEmpty() && p.email.isEmpty() && p.note.isEmpty());
    // The manual clock has not moved since the person was added, so the two times can be compared
    // for equality.
    QCOMPARE(p.lastMetAt.value_or(Date{}), clock.now());
    state.flushStore();
    QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->first().name, QStringLiteral("김하늘"));
}

void TestAppState::saveWritesPrivateFilesAndCoalesces()
{
    TempHome home;
    AppState state;
    // Fifty changes in quick succession, with the flush only after the last. Each new person goes
    // to the front, so number 49 must be first in the file.
    for (int i = 0; i < 50; ++i)
        state.addPerson(QStringLiteral("사람 %1").arg(i), QString());
    state.flushStore();
    const auto people = RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()));
    QVERIFY(people);
    QCOMPARE(people->size(), 50);
    QCOMPARE(people->first().name, QStringLiteral("사람 49"));
    // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others. None of these
    // bits may be set, as the file holds personal details.
    QCOMPARE(QFile::permissions(state.peopleFile()) & 0x0077, QFileDevice::Permissions());
    // The meetings did not change: their file is not written.
    QVERIFY(!QFileInfo::exists(state.meetingsFile()));
}

void TestAppState::session()
{
    TempHome home;
    const QString account = QString::fromLatin1(KeychainStore::kSessionTokenAccount);
    TalvikAccountSession meta{QStringLiteral("a@example.com"), QString(), QStringLiteral("https://talvik.app"), 3, 120};
    Settings::setValue(QStringLiteral("talvik.mac.sessionMeta"), *RecordJson::encode(meta));

    QVERIFY(KeychainStore::save(QString(), account));
    {
        AppState state;
        QVERIFY(!state.session()); // entry present, no token: signed out
    }
    QVERIFY(KeychainStore::save(QStringLiteral("tok-123"), account));
    {
        AppState state;
        QVERIFY(!state.session()); // signed out until the keyring answers
        // The keyring's answer arrives through the event loop, which this wait keeps running. The
        // session then joins the settings' metadata with the keyring's token.
        QTRY_VERIFY_WITH_TIMEOUT(state.session(), kLoadedWaitMs);
        QCOMPARE(state.session()->email, QStringLiteral("a@example.com"));
        QCOMPARE(state.session()->accessToken, QStringLiteral("tok-123"));
    }
    Settings::setValue(QStringLiteral("talvik.mac.sessionMeta"), QByteArray("{\"email\":1}"));
    {
        AppState state;
        QVERIFY(!state.session());
    }
    // Takes the entry out again, so that a state made later does not find this token.
    KeychainStore::remove(account);
}

// The save notice names the data folder's problem beside a failed save in
// another folder, rather than in its place.
void TestAppState::everyProblemIsNamed()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    state.flushStore();
    // The expected text comes from the same function that the app's notice is made with, so the
    // test depends on how the notices are joined and not on their wording.
    const QString folderProblem = DataFolderCheck::notice(state.appSupportDir(), ENOSPC);
    state.setDataFolderProblem(folderProblem);
    // Alone, the folder's problem is the whole notice, with nothing before or after it.
    QCOMPARE(state.storeSaveProblem(), folderProblem);

    QFile::remove(Settings::filePath());
    QVERIFY(QDir().mkpath(Settings::filePath()));
    // Left differs from the default, so there is a setting to save, and the folder in the file's
    // place makes that save fail.
    state.setEdgeRailPosition(EdgeRailPosition::left);
    QTRY_VERIFY2_WITH_TIMEOUT(state.storeSaveProblem().startsWith(QStringLiteral("설정을 저장하지 못했습니다: ")),
        qPrintable(state.storeSaveProblem()), kLoadedWaitMs);
    // The failed save is told first, with its usual ending, and the folder's problem follows after
    // a blank.
    QVERIFY2(state.storeSaveProblem().endsWith(QStringLiteral("변경 내용은 앱에 남아 있습니다. ") + folderProblem),
        qPrintable(state.storeSaveProblem()));
    QVERIFY(QDir(Settings::filePath()).removeRecursively());
}

class AppStateTestAccess {
public:
    // A recording under way, as the recording workflow leaves it.
    static void startDraft(AppState &state, const MeetingRecord &m)
    {
        // The meeting is inserted before its id is made the active draft, so that the id names a
        // meeting that is in the list.
        state.insertMeeting(m, true);
        state.setActiveDraftID(m.id);
    }
};

void TestAppState::shortAutoStopSaysNothingWasKept_data()
{
    QTest::addColumn<QString>("stopText");
    QTest::addColumn<QString>("said");
    QTest::newRow("full disk") << AudioCaptureEngine::kWriteFailureText
                               << QStringLiteral("디스크 저장 공간 부족으로 녹음을 중단했습니다. 3초 미만 녹음이라 "
                                                 "아무것도 저장하지 않았습니다.");
    // The engine's text has a place for the cause. It is filled here with one that must come up
    // again in the message the user sees.
    QTest::newRow("write error") << AudioCaptureEngine::kWriteErrorText.arg(
        QStringLiteral("디스크 입출력 오류가 났습니다"))
                                 << QStringLiteral("녹음 파일을 쓸 수 없습니다: 디스크 입출력 오류가 났습니다. 녹음을 "
                                                   "중단했습니다. 3초 미만 녹음이라 아무것도 저장하지 않았습니다.");
    QTest::newRow("microphone lost") << AudioCaptureEngine::kMicLostText
                                     << QStringLiteral("마이크 입력이 끊겨 녹음을 중단했습니다. 3초 미만 녹음이라 "
                                                       "아무것도 저장하지 않았습니다.");
}

// A recording that stopped by itself before three seconds is deleted, and
// the message says that nothing was kept.
void TestAppState::shortAutoStopSaysNothingWasKept()
{
    QFETCH(QString, stopText);
    QFETCH(QString, said);
    TempHome home;
    AppState state;
    MeetingRecord m = meeting(QStringLiteral("draft"), QStringLiteral("회의"));
    m.status = MeetingStatus::recording;
    // The record's file name and the path handed to the recorder below must mean the same file,
    // since the test looks for its deletion there.
    m.audioFileName = m.id + QStringLiteral(".m4a");
    const QString audio = state.audioDir() + QLatin1Char('/') + m.audioFileName;
    // The content is no real audio. A file has to exist, or its absence at the end would prove
    // nothing.
    writeFile(audio, "audio");
    AppStateTestAccess::startDraft(state, m);

    // The stop is reported directly, without a real recording or a wait. The 2.5 s are below the
    // limit of three, so the draft is thrown away and not kept as a meeting.
    state.recorder()->onAutoStop(audio, 2.5, stopText);
    QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage().value_or(QString()), said, kLoadedWaitMs);
    // Both halves of the draft must be gone, the record in the list and the file in the audio
    // folder; either one alone would be left without its counterpart.
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(!QFile::exists(audio));
}

// Supplies the main function, which creates the application object that timers and signals need
// and then runs the slots. The generated file after it is included because the class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_MAIN(TestAppState)
#include "tst_appstate.moc"
