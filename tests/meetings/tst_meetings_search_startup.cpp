#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "ui/meetings/MeetingListModel.h"

#include <QSignalSpy>
#include <QTest>

// The meetings list searched in the first moments after start-up, while the
// transcripts of a large store are still being made on their own thread: the
// search does not make them on the UI thread (nor does the idle preparation
// of the search text), finds what titles and summaries hold meanwhile, and
// finds the transcripts' words once they are made.
class TestMeetingsSearchStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void searchWaitsForTranscriptsBeingMade();
};

void TestMeetingsSearchStartup::searchWaitsForTranscriptsBeingMade()
{
    TempHome home;
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 120; ++i) {
        MeetingRecord m;
        m.id = QString::number(i);
        m.title = QStringLiteral("주간 회의 %1").arg(i);
        m.createdAt = Date{790000000.0 - i};
        m.duration = 60;
        m.audioFileName = m.id + QStringLiteral(".m4a");
        m.language = QStringLiteral("ko");
        m.engineLabel = QStringLiteral("Whisper");
        for (int s = 0; s < 500; ++s)
            m.segments.edit().append(TranscriptSegment{QUuid::createUuid(), s * 3.0, s * 3.0 + 2.5, QStringLiteral("화자"),
                                                       QStringLiteral("출시 일정과 베타 피드백을 검토했습니다 %1").arg(s)});
        meetings.append(std::move(m));
    }
    meetings[10].title = QStringLiteral("기린 프로젝트");
    meetings[60].segments.edit()[250].text = QStringLiteral("기린 문서를 금요일까지 정리합니다");
    const QByteArray bytes = *RecordJson::encodeList(meetings);
    QVERIFY(bytes.size() >= 8 << 20); // read in parts, transcripts left as bytes
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), bytes);

    AppState app;
    app.holdStartupWork(); // as the window does until it has painted
    MeetingListModel model(&app);
    model.prepareSearchTextWhenIdle();
    app.setSearchQuery(QStringLiteral("기린"));
    QTest::qWait(100); // turns of the idle preparation
    const auto made = [&app] {
        int n = 0;
        for (const MeetingRecord &m : app.meetings())
            n += m.segments.isMade() ? 1 : 0;
        return n;
    };
    QCOMPARE(made(), 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.meetingAt(0).id, QStringLiteral("10"));

    QSignalSpy transcriptsMade(&app, &AppState::transcriptsMade);
    app.runStartupWork();
    QTRY_COMPARE_WITH_TIMEOUT(transcriptsMade.count(), 1, 20000);
    QCOMPARE(made(), int(meetings.size()));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.meetingAt(1).id, QStringLiteral("60"));
    QTRY_VERIFY(model.searchIndexReady());
    // Narrowed from a whole result again.
    app.setSearchQuery(QStringLiteral("기린 문서"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.meetingAt(0).id, QStringLiteral("60"));
}

QTEST_MAIN(TestMeetingsSearchStartup)
#include "tst_meetings_search_startup.moc"
