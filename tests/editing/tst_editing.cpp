// Deleting meetings (recording to the Trash, task cancelled), renaming
// speakers, deleting people, and the SRT and Markdown texts.

#include "support/FileFixtures.h"
#include "support/RecordFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using RecordFixtures::segment;

// Builds a record whose audio file name comes from its id, so "A" owns "A.m4a". The creation time
// is fixed at 14:07 UTC, and 3725 seconds is 1 h 2 min 5 s, which the Markdown header shows as
// "1시간 2분" with the seconds dropped.
MeetingRecord meeting(const QString &id, const QString &title)
{
    MeetingRecord m;
    m.id = id;
    m.title = title;
    m.audioFileName = id + QStringLiteral(".m4a");
    m.createdAt = Date::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(14, 7), Qt::UTC));
    m.duration = 3725;
    return m;
}

// Call this before constructing AppState: the tests expect the new state to hold these meetings at
// once. The encoded list is dereferenced directly, so the records passed must be ones that encode.
void writeMeetings(const TempHome &home, const QList<MeetingRecord> &list)
{
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), *RecordJson::encodeList(list));
}

// Reads the store back from disk, flushing first so that a pending write is not missed. A file
// that can't be opened or decoded gives an empty list, so callers that want a record check the
// size or use value(0).
QList<MeetingRecord> savedMeetings(AppState &state)
{
    state.flushStore();
    QFile f(state.meetingsFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return RecordJson::decodeList<MeetingRecord>(f.readAll()).value_or(QList<MeetingRecord>{});
}

// QFile::moveToTrash picks the home Trash only for files on the home's file
// system: point HOME into the test home for the test's life.
class HomeOverride {
public:
    // The old HOME is read in the initializer, before the body overwrites it. Declare the override
    // after the TempHome: locals are destroyed in reverse order, so HOME is restored before the
    // test home goes away.
    explicit HomeOverride(const QString &path) : m_old(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(path)); }
    ~HomeOverride() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class TestEditing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void srtTimes_data();
    void srtTimes();
    void srtText();
    void markdown_data();
    void markdown();
    void renameSpeakerEverywhere();
    void renameSpeakerNoOp_data();
    void renameSpeakerNoOp();
    void deleteMeetingTrashesRecordingAndCancelsTask();
    void deleteMeetingKeepsLinksAndFolders_data();
    void deleteMeetingKeepsLinksAndFolders();
    void deleteMeetingRefusedWhileRecording_data();
    void deleteMeetingRefusedWhileRecording();
    void deletePerson();
};

// Runs once before the tests. The fixture time is 14:07 UTC, and in a zone nine hours ahead the
// header would read 23:07 and the expected texts would not match.
void TestEditing::initTestCase()
{
    // Dates in the Markdown header are local times.
    qputenv("TZ", "UTC");
}

void TestEditing::srtTimes_data()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<QString>("line");
    // The cue ends at the later of its own end and start + 0.5 s: 4.2 loses to 4.5.
    QTest::newRow("end at least half a second") << 4.0 << 4.2 << "00:00:04,000 --> 00:00:04,500";
    // 3725.4996 s is 3725499.6 ms, which rounds up to 3725500, hence 01:02:05,500. Truncating
    // would give ,499.
    QTest::newRow("half away from zero") << 3725.4996 << 3726.0 << "01:02:05,500 --> 01:02:06,000";
    QTest::newRow("below a millisecond") << 0.0004 << 1.0 << "00:00:00,000 --> 00:00:01,000";
    // The hours field is padded to two digits but never wraps or gets cut: 360000 s is exactly 100
    // hours.
    QTest::newRow("hundred hours") << 360000.0 << 360001.25 << "100:00:00,000 --> 100:00:01,250";
    // The half second is added to the raw start, and only then are negatives raised to zero: -1.0
    // + 0.5 is -0.5, so both times become 0. Clamping first would end the cue at 00:00:00,500.
    QTest::newRow("negative") << -1.0 << -0.8 << "00:00:00,000 --> 00:00:00,000";
    // Times are capped at 100000 hours. Without a cap, 1e300 would not fit an integer count of
    // milliseconds. The half second is lost here, since both ends hit the cap.
    QTest::newRow("absurd times clamp") << 1e300 << 1e300 << "100000:00:00,000 --> 100000:00:00,000";
    // A start that is not a number counts as 0. An infinite end is dropped rather than capped at
    // the maximum, which leaves the minimum length of half a second.
    QTest::newRow("not finite") << nan << inf << "00:00:00,000 --> 00:00:00,500";
}

void TestEditing::srtTimes()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(QString, line);
    MeetingRecord m = meeting(QStringLiteral("M"), QStringLiteral("회의"));
    m.segments = {segment(start, end, QStringLiteral("화자 1"), QStringLiteral("안녕하세요"))};
    // Comparing the whole text also pins the cue number, the speaker in brackets and the absence
    // of a newline at the end.
    QCOMPARE(AppState::exportSRT(m), QStringLiteral("1\n") + line + QStringLiteral("\n[화자 1] 안녕하세요"));
}

void TestEditing::srtText()
{
    MeetingRecord m = meeting(QStringLiteral("M"), QStringLiteral("회의"));
    m.bookmarks = {MeetingBookmark{QUuid::createUuid(), 5, QStringLiteral("중요"), false}};
    // Bookmarks make no cues, so a meeting without segments exports as an empty text even when it
    // has one.
    QCOMPARE(AppState::exportSRT(m), QString());
    m.segments = {segment(4.0, 4.2, QStringLiteral("화자 1"), QStringLiteral("시작합니다")),
                  segment(3661.0, 3663.5, QStringLiteral("김 팀장"), QStringLiteral("한 시간이 지났네요"))};
    // Cues are numbered from 1 and parted by one blank line, with nothing after the last. 3661 s
    // is 1 h 1 min 1 s, and its end at 3663.5 is past the half-second minimum, so it stays.
    QCOMPARE(AppState::exportSRT(m), QStringLiteral("1\n00:00:04,000 --> 00:00:04,500\n[화자 1] 시작합니다\n\n"
                                                    "2\n01:01:01,000 --> 01:01:03,500\n[김 팀장] 한 시간이 지났네요"));
}

void TestEditing::markdown_data()
{
    QTest::addColumn<MeetingRecord>("meeting");
    QTest::addColumn<QString>("text");

    // Markdown times are cut down to whole seconds, not rounded as in SRT: 9.6 gives 00:09 and
    // 3725.9 gives 1:02:05. The hour appears only when there is one, without padding. The
    // asterisks in the second text must come out unescaped.
    const QList<TranscriptSegment> segments = {
        segment(9.6, 12, QStringLiteral("화자 1"), QStringLiteral("예산부터 보죠")),
        segment(3725.9, 3730, QStringLiteral("화자 2"), QStringLiteral("*그대로* 두겠습니다"))};

    MeetingRecord full = meeting(QStringLiteral("A"), QStringLiteral("분기 계획"));
    full.engineLabel = QStringLiteral("Whisper Small");
    full.summary = QStringLiteral("예산 논의\n일정 확정");
    full.decisions = {QStringLiteral("예산 동결"), QStringLiteral("출시 6월")};
    full.actionItems = {QStringLiteral("견적서 보내기")};
    // The expected text has no trace of this bookmark: the Markdown export leaves bookmarks out.
    full.bookmarks = {MeetingBookmark{QUuid::createUuid(), 10, QStringLiteral("메모"), false}};
    full.segments = segments;
    QTest::newRow("all sections") << full
                                  << QStringLiteral("# 분기 계획\n- 일시: 3월 5일 14:07\n- 길이: 1시간 2분\n"
                                                    "- 엔진: Whisper Small\n\n## 요약\n예산 논의\n일정 확정\n\n"
                                                    "## 결정 사항\n- 예산 동결\n- 출시 6월\n\n## 할 일\n- [ ] 견적서 보내기\n\n"
                                                    "## 받아쓰기\n[00:09] **화자 1**: 예산부터 보죠\n"
                                                    "[1:02:05] **화자 2**: *그대로* 두겠습니다");

    // Without an engine label, summary, decisions or action items, their lines and headings vanish
    // too. A length under a minute is given in seconds alone.
    MeetingRecord plain = meeting(QStringLiteral("B"), QStringLiteral("짧은 회의"));
    plain.duration = 42;
    plain.segments = segments;
    QTest::newRow("segments only") << plain
                                   << QStringLiteral("# 짧은 회의\n- 일시: 3월 5일 14:07\n- 길이: 42초\n\n## 받아쓰기\n"
                                                     "[00:09] **화자 1**: 예산부터 보죠\n"
                                                     "[1:02:05] **화자 2**: *그대로* 두겠습니다");

    // The transcript heading is the exception to dropping empty sections: it stays without
    // segments and ends the text with no newline. A zero length reads "0초".
    MeetingRecord empty = meeting(QStringLiteral("C"), QStringLiteral("빈 회의"));
    empty.duration = 0;
    empty.decisions = {QStringLiteral("다음 주 재논의")};
    QTest::newRow("empty transcript") << empty
                                      << QStringLiteral("# 빈 회의\n- 일시: 3월 5일 14:07\n- 길이: 0초\n\n"
                                                        "## 결정 사항\n- 다음 주 재논의\n\n## 받아쓰기");
}

void TestEditing::markdown()
{
    QFETCH(MeetingRecord, meeting);
    QFETCH(QString, text);
    QCOMPARE(AppState::exportMarkdown(meeting), text);
}

void TestEditing::renameSpeakerEverywhere()
{
    TempHome home;
    ManualClock clock;
    MeetingRecord m = meeting(QStringLiteral("M"), QStringLiteral("회의"));
    // "화자 2" speaks first here, so the order of first use differs from the stored speaker list
    // below.
    m.segments = {segment(0, 1, QStringLiteral("화자 2"), QStringLiteral("a")), segment(1, 2, QStringLiteral("화자 1"), QStringLiteral("b")),
                  segment(2, 3, QStringLiteral("화자 2"), QStringLiteral("c")), segment(3, 4, QStringLiteral("화자 1"), QStringLiteral("d"))};
    // An old list in another order, with a name no segment uses.
    m.speakers = {QStringLiteral("화자 1"), QStringLiteral("화자 3"), QStringLiteral("화자 2")};
    writeMeetings(home, {m});
    AppState state;

    // The blanks and the newline around the new name must be trimmed before it is stored or shown.
    state.renameSpeaker(QStringLiteral("M"), QStringLiteral("화자 1"), QStringLiteral(" 김 팀장 \n"));

    // The rename rebuilds the speaker list from the segments in order of first use. "화자 2" speaks
    // at 0 s and the renamed speaker at 1 s, while "화자 3" drops out because no segment names it.
    const QStringList expectedSpeakers = {QStringLiteral("화자 2"), QStringLiteral("김 팀장")};
    const QStringList expectedBySegment = {QStringLiteral("화자 2"), QStringLiteral("김 팀장"), QStringLiteral("화자 2"),
                                           QStringLiteral("김 팀장")};
    // The same checks run on the record in memory and on the one read from disk, so a rename that
    // never reached the store fails. An empty file yields a default record, which fails as well.
    for (const MeetingRecord &r : {*state.meeting(QStringLiteral("M")), savedMeetings(state).value(0)}) {
        QStringList bySegment;
        for (const auto &s : r.segments)
            bySegment << s.speaker;
        QCOMPARE(bySegment, expectedBySegment);
        QCOMPARE(r.speakers, expectedSpeakers);
    }
    QCOMPARE(state.toastMessage(), std::optional<QString>(QStringLiteral("화자 이름을 '김 팀장'(으)로 변경했습니다.")));
}

void TestEditing::renameSpeakerNoOp_data()
{
    QTest::addColumn<QString>("meetingID");
    QTest::addColumn<QString>("to");
    // The new name is trimmed before it is compared with the old one, so the first two rows are
    // the same case. Blanks alone trim to an empty name, which is refused so that no speaker ends
    // up nameless.
    QTest::newRow("same name") << "M" << "화자 1";
    QTest::newRow("same name with blanks") << "M" << "  화자 1\t";
    QTest::newRow("blanks only") << "M" << " \n ";
    QTest::newRow("unknown meeting") << "X" << "김";
}

void TestEditing::renameSpeakerNoOp()
{
    QFETCH(QString, meetingID);
    QFETCH(QString, to);
    TempHome home;
    ManualClock clock;
    MeetingRecord m = meeting(QStringLiteral("M"), QStringLiteral("회의"));
    m.segments = {segment(0, 1, QStringLiteral("화자 1"), QStringLiteral("a"))};
    m.speakers = {QStringLiteral("화자 1")};
    writeMeetings(home, {m});
    AppState state;

    state.renameSpeaker(meetingID, QStringLiteral("화자 1"), to);
    // The whole record is compared, so a rebuilt speaker list or any other side effect would show.
    // These cases are also silent: no toast appears.
    QCOMPARE(*state.meeting(QStringLiteral("M")), m);
    QCOMPARE(state.toastMessage(), std::nullopt);
}

void TestEditing::deleteMeetingTrashesRecordingAndCancelsTask()
{
    TempHome home;
    HomeOverride homeEnv(home.path());
    ManualClock clock;
    writeMeetings(home, {meeting(QStringLiteral("A"), QStringLiteral("첫째")), meeting(QStringLiteral("B"), QStringLiteral("둘째")),
                         meeting(QStringLiteral("C"), QStringLiteral("셋째"))});
    // Only A has a recording on disk. Deleting B below therefore also covers a meeting whose audio
    // file is missing, which must raise no toast.
    writeFile(home.appSupportDir() + QStringLiteral("/Audio/A.m4a"), "recording A");
    AppState state;
    // On start the first stored meeting is selected.
    QCOMPARE(state.selectedMeetingID(), std::optional<QString>(QStringLiteral("A")));
    // The task holds a copy of this token that shares its cancelled state, so the test can watch
    // the cancellation from outside.
    CancelToken token;
    // The task is put straight into the table, so no transcription has to run.
    state.m_transcriptionTasks.insert(QStringLiteral("A"), AppState::TranscriptionTask{QUuid::createUuid(), token});

    // Deleting an unselected meeting leaves the selection alone.
    state.deleteMeeting(QStringLiteral("B"));
    QCOMPARE(state.selectedMeetingID(), std::optional<QString>(QStringLiteral("A")));

    state.deleteMeeting(QStringLiteral("A"));
    QVERIFY(token.isCancelled());
    QVERIFY(!state.m_transcriptionTasks.contains(QStringLiteral("A")));
    // Deleting the selected meeting moves the selection to the first one left. B is already gone,
    // so that is C.
    QCOMPARE(state.selectedMeetingID(), std::optional<QString>(QStringLiteral("C")));
    QVERIFY(!QFile::exists(home.appSupportDir() + QStringLiteral("/Audio/A.m4a")));
    // The file keeps its name in the Trash, and comparing its content proves that the recording
    // itself was moved.
    QFile trashed(home.dataDir() + QStringLiteral("/Trash/files/A.m4a"));
    QVERIFY(trashed.open(QIODevice::ReadOnly));
    QCOMPARE(trashed.readAll(), QByteArray("recording A"));

    const auto saved = savedMeetings(state);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().id, QStringLiteral("C"));
    QCOMPARE(state.toastMessage(), std::nullopt);

    // With the last meeting gone the selection must become empty, not keep a stale id.
    state.deleteMeeting(QStringLiteral("C"));
    QCOMPARE(state.selectedMeetingID(), std::nullopt);
}

void TestEditing::deleteMeetingKeepsLinksAndFolders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("unsafe name") << "unsafe";
}

void TestEditing::deleteMeetingKeepsLinksAndFolders()
{
    QFETCH(QString, kind);
    TempHome home;
    HomeOverride homeEnv(home.path());
    ManualClock clock;
    MeetingRecord m = meeting(QStringLiteral("A"), QStringLiteral("회의"));
    const QString audio = home.appSupportDir() + QStringLiteral("/Audio");
    const QString target = home.path() + QStringLiteral("/elsewhere.m4a");
    QString kept;
    if (kind == QLatin1String("link")) {
        writeFile(target, "not ours");
        // QFile::link does not create missing folders, so the Audio folder has to exist first.
        QDir().mkpath(audio);
        QVERIFY(QFile::link(target, audio + QStringLiteral("/A.m4a")));
        kept = audio + QStringLiteral("/A.m4a");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(audio + QStringLiteral("/A.m4a")));
        kept = audio + QStringLiteral("/A.m4a");
    } else {
        writeFile(target, "not ours");
        // The steps to the parent folder take the joined path out of the Audio folder, so the name
        // must not be used to find a file to trash.
        m.audioFileName = QStringLiteral("../../elsewhere.m4a");
        kept = target;
    }
    writeMeetings(home, {m});
    AppState state;

    state.deleteMeeting(QStringLiteral("A"));
    // The record is deleted in each case, even though what its audio name points at is left alone.
    QVERIFY(state.meetings().isEmpty());
    QVERIFY(savedMeetings(state).isEmpty());
    // exists() follows a link and is false when the target is gone, so the link itself is tested
    // first.
    QVERIFY(QFileInfo(kept).isSymLink() || QFileInfo::exists(kept));
    // The folder row creates no target, so the content check applies to the other two rows.
    if (QFileInfo::exists(target)) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not ours"));
    }
    // The Trash folder may never have been created, so a missing folder passes just like an empty
    // one.
    QVERIFY(!QFileInfo::exists(home.dataDir() + QStringLiteral("/Trash/files")) ||
            QDir(home.dataDir() + QStringLiteral("/Trash/files")).isEmpty());
}

void TestEditing::deleteMeetingRefusedWhileRecording_data()
{
    QTest::addColumn<bool>("asDraft");
    // A meeting counts as being recorded by its status or by being the active draft. Each row sets
    // just one of the two, so either must be enough to refuse.
    QTest::newRow("recording status") << false;
    QTest::newRow("active draft") << true;
}

void TestEditing::deleteMeetingRefusedWhileRecording()
{
    QFETCH(bool, asDraft);
    TempHome home;
    HomeOverride homeEnv(home.path());
    ManualClock clock;
    writeMeetings(home, {meeting(QStringLiteral("A"), QStringLiteral("녹음 중"))});
    writeFile(home.appSupportDir() + QStringLiteral("/Audio/A.m4a"), "live");
    AppState state;
    if (asDraft)
        state.setActiveDraftID(QStringLiteral("A"));
    else
        state.updateMeeting(QStringLiteral("A"), [](MeetingRecord &r) { r.status = MeetingStatus::recording; });
    // A copy taken after the setup, so the comparison below includes the recording status set
    // above.
    const MeetingRecord before = *state.meeting(QStringLiteral("A"));

    state.deleteMeeting(QStringLiteral("A"));
    QCOMPARE(state.toastMessage(), std::optional<QString>(QStringLiteral("녹음 중인 회의는 먼저 녹음을 종료해 주세요.")));
    QCOMPARE(*state.meeting(QStringLiteral("A")), before);
    // The recording must also stay in place, since a refused deletion may not touch the file being
    // written.
    QVERIFY(QFile::exists(home.appSupportDir() + QStringLiteral("/Audio/A.m4a")));
}

void TestEditing::deletePerson()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    state.addPerson(QStringLiteral("김민지"), QStringLiteral("탈빅"));
    state.addPerson(QStringLiteral("이서준"), QString());
    state.addPerson(QStringLiteral("박하늘"), QString());
    state.flushStore();
    // New people go to the front, so the list is 박하늘, 이서준, 김민지 and index 1 is 이서준.
    const QUuid middle = state.people()[1].id;

    state.deletePerson(middle);
    QStringList names;
    for (const auto &p : state.people())
        names << p.name;
    QCOMPARE(names, (QStringList{QStringLiteral("박하늘"), QStringLiteral("김민지")}));

    // An id that is not there still rewrites the people file.
    state.flushStore();
    // The flush before this writes out the first deletion, so that no pending save can recreate
    // the file. If it comes back, the deletion with the unknown id wrote it.
    QVERIFY(QFile::remove(home.appSupportDir() + QStringLiteral("/people.json")));
    state.deletePerson(QUuid::createUuid());
    state.flushStore();
    QFile f(home.appSupportDir() + QStringLiteral("/people.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto saved = RecordJson::decodeList<PersonContact>(f.readAll());
    QVERIFY(saved);
    QCOMPARE(*saved, state.people());
}

// The tests need no windows, so this main runs them without a GUI application and without a
// display.
QTEST_GUILESS_MAIN(TestEditing)
#include "tst_editing.moc"
