/*
 * Drives AppState and its recorder through starts, stops, refusals and a simulated kill, against a
 * running sound server, and checks the meeting list, the audio folder and the toasts. A start
 * first sets only the draft ID; the meeting appears once the engine runs, and the draft is
 * released when the recording is handed over, discarded or refused. These steps need the event
 * loop, so the tests wait with the QTRY macros. Each test makes its TempHome first, then a
 * ManualClock if it needs one, then the AppState, which must find both in place.
 */
#include "AudioCheck.h"
#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cmath>

namespace {

// The meeting as it was at the first change made to it in place once its
// recording ended (memos are stored on it while it records).
struct FirstChange {
    std::optional<MeetingRecord> meeting;
    void watch(AppState &state)
    {
        // Copies the record, because transcription goes on changing the one in the state. Once
        // set, the copy is never replaced, and changes made while the status is still recording
        // are passed over.
        QObject::connect(&state, &AppState::meetingChanged, &state, [this, &state](const QString &id) {
            if (!meeting && state.meeting(id) && state.meeting(id)->status != MeetingStatus::recording)
                meeting = *state.meeting(id);
        });
    }
};

// Bare file names, without hidden files. A folder that does not exist gives an empty list too.
QStringList audioFiles(const AppState &state)
{
    return QDir(state.audioDir()).entryList(QDir::Files);
}

} // namespace

class TestRecordingWorkflow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void shortRecordingIsDiscarded();
    void recordingIsKeptWithItsBookmarks();
    void failedStartReleasesTheDraft();
    void fourHourStopHandsOverAndTells();
    void monitorAsDefaultSourceIsNoMicrophone();
    void killedRecordingKeepsMemoAndLength();
    void startDuringAStopStarts_data();
    void startDuringAStopStarts();

private:
    // Lives as long as the test object, so the tone outlasts the private home of each test.
    QTemporaryDir m_dir;
    QString m_tone;
};

void TestRecordingWorkflow::initTestCase()
{
    m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
    // A failure here makes Qt Test skip the tests that need the tone. The same 440 is looked for
    // later in the decoded recording.
    QVERIFY(AudioCheck::makeTone(m_tone, 6, 440));
}

void TestRecordingWorkflow::shortRecordingIsDiscarded()
{
    TempHome home;
    AppState state;
    state.recorder()->setCaptureSystemAudio(false);
    // Starts from another workspace, so that the later check for meetings proves the start itself
    // switched there.
    state.setActiveSpace(WorkspaceSpace::people);

    state.startNewRecording();
    state.startNewRecording(); // a second press while starting does nothing
    QVERIFY(state.activeDraftID());
    QVERIFY(state.meetings().isEmpty()); // no meeting until the engine runs
    // Exactly one meeting also shows that the second press did not make another.
    QTRY_COMPARE_WITH_TIMEOUT(state.meetings().size(), 1, kLoadedWaitMs);
    const MeetingRecord m = state.meetings().first();
    QCOMPARE(m.id, *state.activeDraftID());
    QCOMPARE(m.id, m.id.toLower());
    QCOMPARE(m.status, MeetingStatus::recording);
    QVERIFY(m.title.startsWith(QStringLiteral("회의 ")));
    QCOMPARE(m.audioFileName, m.id + QStringLiteral(".m4a"));
    QCOMPARE(m.source, QStringLiteral("mac"));
    QCOMPARE(m.language, state.modelHub()->selectedLanguage());
    QCOMPARE(m.engineLabel, state.modelHub()->activeEntry().name);
    QCOMPARE(state.selectedMeetingID(), std::optional<QString>(m.id));
    QCOMPARE(state.activeSpace(), WorkspaceSpace::meetings);
    QCOMPARE(audioFiles(state), QStringList{m.audioFileName});

    // No tone is played and nothing waits here, so the recording stays below the three seconds
    // named in the toast.
    state.stopRecording();
    // The checks after this do not wait: the meeting and its file must be gone, and the toast set,
    // by the time the draft is released.
    QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(audioFiles(state).isEmpty());
    QCOMPARE(state.toastMessage(), std::optional<QString>(QStringLiteral("3초 미만 녹음은 저장하지 않습니다.")));
}

void TestRecordingWorkflow::recordingIsKeptWithItsBookmarks()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    state.recorder()->setCaptureSystemAudio(false);
    FirstChange first;
    first.watch(state);

    state.addLiveBookmark(QStringLiteral("ignored")); // no recording yet
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording(), kLoadedWaitMs);
    const QString id = *state.activeDraftID();
    // The tone gives the file real sound, while the manual clock alone sets the bookmark times.
    QProcess *tone = AudioCheck::play(m_tone, QStringLiteral("micfeed"), this);

    clock.advance(10000);
    state.addLiveBookmark(QStringLiteral("a"));
    clock.advance(10000);
    // The clock stands still between the two toggles, so b and b2 both get 20 s, and c, 10,000 ms
    // after the resume, gets 30 s.
    state.recorder()->togglePause(); // a paused recording still takes bookmarks
    state.addLiveBookmark(QStringLiteral("b"));
    state.addLiveBookmark(QStringLiteral("b2")); // same tick, same time
    state.recorder()->togglePause();
    clock.advance(10000);
    state.addLiveBookmark(QStringLiteral("c"));
    QStringList live;
    for (const auto &b : state.liveBookmarks())
        live << b.note;
    // The live list runs newest first, and the early "ignored" is not in it.
    QCOMPARE(live, (QStringList{QStringLiteral("c"), QStringLiteral("b2"), QStringLiteral("b"), QStringLiteral("a")}));

    QVERIFY(tone->waitForFinished(kLoadedWaitMs));
    state.stopRecording();
    // Waits for the captured first change rather than reading the list, where status and progress
    // may already have moved on.
    QTRY_VERIFY_WITH_TIMEOUT(first.meeting.has_value(), kLoadedWaitMs);
    const MeetingRecord &m = *first.meeting;
    QCOMPARE(m.id, id);
    QCOMPARE(m.status, MeetingStatus::transcribing);
    QCOMPARE(m.progress, 0.05);
    QVERIFY2(m.duration >= 3.0, qPrintable(QString::number(m.duration)));
    QStringList notes;
    QList<double> times;
    for (const auto &b : m.bookmarks) {
        notes << b.note;
        times << b.time;
        QVERIFY(b.privateOnly);
    }
    // Stored bookmarks run by time, and equal times keep their live order: c 30, b2 20, b 20, a 10
    // becomes a, b2, b, c.
    QCOMPARE(notes, (QStringList{QStringLiteral("a"), QStringLiteral("b2"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(times, (QList<double>{10, 20, 20, 30}));
    QVERIFY(!state.activeDraftID());
    QCOMPARE(state.liveBookmarks().size(), 4); // kept until the next start

    // The meeting's file is the recording.
    const auto samples = AudioCheck::decode(state.audioDir() + QLatin1Char('/') + m.audioFileName);
    // Silence or a file without the tone would stay below this bound.
    QVERIFY(AudioCheck::toneAmplitude(samples, 440) > 0.1);
}

void TestRecordingWorkflow::failedStartReleasesTheDraft()
{
    TempHome home;
    AppState state;
    // Points the client at a socket in the test folder that nothing creates, so no connection can
    // succeed.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("none"))));
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
    // Has to come before the second attempt, which must reach the sound server again.
    qunsetenv("PULSE_SERVER");
    // An unreachable sound server is told to the user in the same words as a missing microphone.
    QCOMPARE(state.toastMessage(),
             std::optional<QString>(QStringLiteral("녹음을 시작하지 못했습니다: 사용 가능한 마이크 입력을 찾을 수 없습니다.")));
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(audioFiles(state).isEmpty());

    // A new attempt is possible at once.
    state.startNewRecording();
    QTRY_COMPARE_WITH_TIMEOUT(state.meetings().size(), 1, kLoadedWaitMs);
    // Ends the second attempt before the state and its home are torn down.
    state.stopRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
}

void TestRecordingWorkflow::fourHourStopHandsOverAndTells()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    state.recorder()->setCaptureSystemAudio(false);
    FirstChange first;
    first.watch(state);
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording(), kLoadedWaitMs);
    QProcess *tone = AudioCheck::play(m_tone, QStringLiteral("micfeed"), this);
    // The tone must be through before the clock jumps, since the jump ends the recording and a
    // shorter one would not be kept.
    QVERIFY(tone->waitForFinished(kLoadedWaitMs));

    // 14,400 s times 1,000 is 14,400,000 ms, exactly four hours, so reaching the limit is enough.
    // The next check does not wait: recording must have ended when advance() returns.
    clock.advance(14400 * 1000);
    QVERIFY(!state.recorder()->isRecording());
    QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(),
        std::optional<QString>(QStringLiteral("최대 녹음 시간(4시간)에 도달해 자동 저장하고 받아쓰기를 시작했습니다.")),
        kLoadedWaitMs);
    QVERIFY(first.meeting);
    QCOMPARE(first.meeting->status, MeetingStatus::transcribing);
    QVERIFY(first.meeting->duration >= 3.0);
    QVERIFY(!state.activeDraftID());
}

// Without an input device the sound server makes a monitor the default
// source: that is no microphone, and nothing is recorded from it.
void TestRecordingWorkflow::monitorAsDefaultSourceIsNoMicrophone()
{
    TempHome home;
    AppState state;
    QVERIFY(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("sys.monitor")}) == 0);
    // The default source belongs to the sound server, not to this process, so it must be put back
    // even when a failed check returns early, or later recordings would find no microphone.
    auto restore = qScopeGuard([] {
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    });
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
    QCOMPARE(state.toastMessage(),
             std::optional<QString>(QStringLiteral("녹음을 시작하지 못했습니다: 사용 가능한 마이크 입력을 찾을 수 없습니다.")));
    QVERIFY(!state.recorder()->isRecording());
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(audioFiles(state).isEmpty());
}

// What a kill during a recording leaves (the store as last saved and the
// fragmented file so far) comes back at the next start with its memo and the
// length the file holds; the recording is private to its owner.
void TestRecordingWorkflow::killedRecordingKeepsMemoAndLength()
{
    TempHome home;
    AppState state;
    state.recorder()->setCaptureSystemAudio(false);
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording(), kLoadedWaitMs);
    const QString id = *state.activeDraftID();
    QProcess *tone = AudioCheck::play(m_tone, QStringLiteral("micfeed"), this);
    // Real time, not a manual clock: 1.5 s before the memo and 3 s after it leave about 4.5 s to
    // record.
    QTest::qWait(1500);
    state.addLiveBookmark(QStringLiteral("결정: 다음 주 배포"));
    QTest::qWait(3000);
    // Brings the memo into the meetings file before that file is copied.
    state.flushStore();
    const QString audio = state.audioDir() + QLatin1Char('/') + id + QStringLiteral(".m4a");
    QCOMPARE(fileMode(state.audioDir()), 0700);
    QCOMPARE(fileMode(audio), 0600);

    // The files as they are at this moment, mid-recording, in a new data folder.
    TempHome after;
    QVERIFY(QDir().mkpath(after.appSupportDir() + QStringLiteral("/Audio")));
    // The running state must still name its own folder here, although a newer home now exists.
    QVERIFY(QFile::copy(state.meetingsFile(), after.appSupportDir() + QStringLiteral("/meetings.json")));
    const QString kept = after.appSupportDir() + QStringLiteral("/Audio/") + id + QStringLiteral(".m4a");
    QVERIFY(QFile::copy(audio, kept));
    // Comes only after both copies, so that finishing the recording cannot touch what the kill is
    // meant to leave behind.
    state.stopRecording();
    QVERIFY(tone->waitForFinished(kLoadedWaitMs));

    AppState next;
    QCOMPARE(next.meetings().size(), 1);
    const MeetingRecord &m = next.meetings().first();
    // The copied store still says recording; with no recorder behind it, the next start turns that
    // into failed.
    QCOMPARE(m.status, MeetingStatus::failed);
    QCOMPARE(m.bookmarks.size(), 1);
    QCOMPARE(m.bookmarks.first().note, QStringLiteral("결정: 다음 주 배포"));
    // Asks the state anew on each try, because the length is filled in later, through the event
    // loop.
    QTRY_VERIFY_WITH_TIMEOUT(next.meetings().first().duration > 0, kLoadedWaitMs);
    // Samples to seconds at 16,000 a second: 64,000 samples are 4 s.
    const double decoded = double(AudioCheck::decode(kept).size()) / 16000.0;
    QVERIFY2(decoded > 2.0, qPrintable(QString::number(decoded)));
    QVERIFY2(std::abs(next.meetings().first().duration - decoded) < 1.5,
             qPrintable(QStringLiteral("%1 vs %2").arg(next.meetings().first().duration).arg(decoded)));
    next.flushStore();
}

void TestRecordingWorkflow::startDuringAStopStarts_data()
{
    QTest::addColumn<int>("finishingMs"); // how long the last recording's finish takes, as the clock tells
    QTest::addColumn<bool>("told");
    QTest::newRow("at once") << 0 << false;
    // Exactly the limit, so the notice is due on reaching it, not only beyond it.
    QTest::newRow("longer than a moment") << AppState::kStartAfterStopNoticeMs << true;
}

// A start pressed while the last recording is still being finished starts
// as soon as that is done, and says so when it keeps the user waiting.
void TestRecordingWorkflow::startDuringAStopStarts()
{
    QFETCH(int, finishingMs);
    QFETCH(bool, told);
    TempHome home;
    ManualClock clock;
    AppState state;
    state.recorder()->setCaptureSystemAudio(false);
    QStringList toasts;
    // Keeps every toast, as a later one may replace the notice before the test looks.
    connect(&state, &AppState::toastMessageChanged, this, [&] {
        if (state.toastMessage())
            toasts << *state.toastMessage();
    });
    state.startNewRecording();
    QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording(), kLoadedWaitMs);
    const QString first = *state.activeDraftID();
    QProcess *tone = AudioCheck::play(m_tone, QStringLiteral("micfeed"), this);
    QVERIFY(tone->waitForFinished(kLoadedWaitMs));

    state.stopRecording();
    state.startNewRecording();
    // Nothing since the stop has run the event loop, so the second start is sure to meet an
    // unfinished stop.
    QVERIFY(state.recorder()->isStopping()); // the hand-back needs the event loop
    clock.advance(finishingMs);
    // A released draft counts as the first ID here, so the gap between the two recordings does not
    // pass for the second one.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return state.recorder()->isRecording() && state.activeDraftID().value_or(first) != first; },
                 kLoadedWaitMs),
             qPrintable(QStringLiteral("no second recording runs; toasts: %1")
                            .arg(toasts.join(QStringLiteral(" | ")))));
    QCOMPARE(toasts.count(AppState::kStartAfterStopText), told ? 1 : 0);
    // The first recording was finished and kept.
    QVERIFY(state.meeting(first));
    QVERIFY(state.meeting(first)->status != MeetingStatus::recording);
    QVERIFY2(state.meeting(first)->duration >= 3.0, qPrintable(QString::number(state.meeting(first)->duration)));

    // Only the release matters now; this recording got no tone, and whether it is kept is not
    // checked.
    state.stopRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
}

QTEST_GUILESS_MAIN(TestRecordingWorkflow)
#include "tst_recording_workflow.moc"
