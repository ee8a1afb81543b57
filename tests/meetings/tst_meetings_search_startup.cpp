#include "support/Announcements.h"
#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "ui/Announcer.h"
#include "ui/ReadableLabel.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsSidebarPanel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sched.h>

// The meetings list searched in the first moments after start-up, while the
// transcripts of a large store are still being made on their own thread: the
// search does not make them on the UI thread (nor does the idle preparation
// of the search text), finds what titles and summaries hold meanwhile, and
// finds the transcripts' words once they are made. The side panel says
// meanwhile that the transcripts are not searched yet, and says when a
// search matched nothing; a screen reader hears each once and Tab reaches it.
class TestMeetingsSearchStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void searchWaitsForTranscriptsBeingMade();
    void makerIsNotInTheIdleClass();
    void panelSaysWhatTheSearchLeftOut();

private:
    // 120 meetings of 500 segments: a store read in parts, its transcripts
    // left as bytes. Meeting 10's title and meeting 60's transcript say "기린".
    QByteArray m_store;
    int m_meetings = 0;
};

void TestMeetingsSearchStartup::initTestCase()
{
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
    m_store = *RecordJson::encodeList(meetings);
    m_meetings = int(meetings.size());
    QVERIFY(m_store.size() >= 8 << 20); // read in parts, transcripts left as bytes
}

void TestMeetingsSearchStartup::searchWaitsForTranscriptsBeingMade()
{
    TempHome home;
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), m_store);

    AppState app;
    app.holdStartupWork(); // as the window does until it has painted
    MeetingListModel model(&app);
    model.prepareSearchTextWhenIdle();
    app.setSearchQuery(QStringLiteral("기린"));
    // The idle preparation rests: only meetings whose transcripts are not
    // made yet are left to it.
    QTRY_VERIFY_WITH_TIMEOUT(!model.preparingSearchText(), kLoadedWaitMs);
    const auto made = [&app] {
        int n = 0;
        for (const MeetingRecord &m : app.meetings())
            n += m.segments.isMade() ? 1 : 0;
        return n;
    };
    QCOMPARE(made(), 0);
    QVERIFY(app.transcriptsPending());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.meetingAt(0).id, QStringLiteral("10"));

    QSignalSpy transcriptsMade(&app, &AppState::transcriptsMade);
    app.runStartupWork();
    QTRY_COMPARE_WITH_TIMEOUT(transcriptsMade.count(), 1, kLoadedWaitMs);
    QCOMPARE(made(), m_meetings);
    QVERIFY(!app.transcriptsPending());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.meetingAt(1).id, QStringLiteral("60"));
    QTRY_VERIFY_WITH_TIMEOUT(model.searchIndexReady(), kLoadedWaitMs);
    // Narrowed from a whole result again.
    app.setSearchQuery(QStringLiteral("기린 문서"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.meetingAt(0).id, QStringLiteral("60"));
}

// The thread that makes the transcripts gets its share of the cores beside
// a busy local transcription: it runs in the normal class, not the idle one.
void TestMeetingsSearchStartup::makerIsNotInTheIdleClass()
{
    TempHome home;
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), m_store);
    AppState app;
    app.holdStartupWork();
    QSignalSpy transcriptsMade(&app, &AppState::transcriptsMade);
    app.runStartupWork();

    // The maker, found by its thread's name while it works.
    int policy = -1;
    const auto findMaker = [&policy] {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &tid : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "transcripts") {
                policy = sched_getscheduler(tid.toInt());
                return policy >= 0;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findMaker() || !transcriptsMade.isEmpty(), kLoadedWaitMs);
    QVERIFY2(policy >= 0, "the maker ended before it was seen");
    QVERIFY2((policy & ~SCHED_RESET_ON_FORK) == SCHED_OTHER, qPrintable(QString::number(policy)));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptsMade.count(), 1, kLoadedWaitMs);
}

void TestMeetingsSearchStartup::panelSaysWhatTheSearchLeftOut()
{
    TempHome home;
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), m_store);

    const QString pending = QStringLiteral("받아쓴 내용은 준비되는 대로 검색합니다");
    const QString none = QStringLiteral("일치하는 회의가 없습니다.");
    AppState app;
    app.holdStartupWork();
    MeetingsSidebarPanel panel(&app);
    panel.resize(260, 640);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto *note = panel.findChild<ReadableLabel *>(QStringLiteral("meetingSearchNote"));
    QVERIFY(note);
    QVERIFY(!note->isVisible());
    Announcements::listen();

    // What the search found is shown and said once typing rests.
    auto typingRests = [&] {
        return QTest::qWaitFor([&] { return !panel.searchStatusWaits(); }, kLoadedWaitMs);
    };

    // Found in a title while the transcripts are being made: the note shows,
    // is heard once, and stays unsaid as the query grows.
    app.setSearchQuery(QStringLiteral("기"));
    QVERIFY(!note->isVisible());
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), pending);
    QVERIFY(note->focusPolicy() & Qt::TabFocus);
    app.setSearchQuery(QStringLiteral("기린"));
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QCOMPARE(panel.listModel()->rowCount(), 1);
    QCOMPARE(Announcements::said(), QStringList{pending});

    // Nothing found: shown and said with the note, which Tab reaches
    // before the empty list's hint.
    app.setSearchQuery(QStringLiteral("기린 없음"));
    QCOMPARE(panel.listModel()->rowCount(), 0);
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QCOMPARE(Announcements::said(), (QStringList{pending, none + QLatin1Char(' ') + pending}));
    QCOMPARE(note->text(), none + QLatin1Char(' ') + pending);
    ReadableLabel *hint = nullptr;
    for (ReadableLabel *l : panel.findChildren<ReadableLabel *>())
        if (l != note && l->isVisible())
            hint = l;
    QVERIFY(hint);
    QVERIFY(hint->focusPolicy() & Qt::TabFocus);

    // The transcripts made, the note says only that nothing matched.
    QSignalSpy transcriptsMade(&app, &AppState::transcriptsMade);
    app.runStartupWork();
    QTRY_COMPARE_WITH_TIMEOUT(transcriptsMade.count(), 1, kLoadedWaitMs);
    QCOMPARE(note->text(), none);
    QCOMPARE(Announcements::said().last(), none);

    // Found in a transcript now: the list shows it, the note goes, nothing
    // more is said.
    Announcements::listen();
    app.setSearchQuery(QStringLiteral("기린 문서"));
    QCOMPARE(panel.listModel()->rowCount(), 1);
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QVERIFY(!note->isVisible());
    QCOMPARE(Announcements::said(), QStringList());

    // No match again: nothing while the query is typed (no pause between
    // two keys), said once when typing rests (other news said in between,
    // so that only the panel can keep it from being said).
    Announcer::say(&panel, QStringLiteral("다른 소식"));
    app.setSearchQuery(QStringLiteral("기린 문서 x"));
    app.setSearchQuery(QStringLiteral("기린 문서 xy"));
    QCOMPARE(Announcements::said(), QStringList{"다른 소식"});
    QVERIFY(!note->isVisible());
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QCOMPARE(Announcements::said(), (QStringList{"다른 소식", none}));
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), none);
    // Typed on slowly, a rest after every letter: what was said stays
    // true of the longer query and is not said again, also after a
    // letter taken back.
    for (const char *query : {"기린 문서 xyz", "기린 문서 xyzw", "기린 문서 xyz"}) {
        Announcer::say(&panel, QStringLiteral("또 다른 소식"));
        app.setSearchQuery(QString::fromUtf8(query));
        QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
        QCOMPARE(Announcements::said().last(), QStringLiteral("또 다른 소식"));
    }
    QCOMPARE(Announcements::count(none), 1);
    // Another query that finds nothing is said again.
    app.setSearchQuery(QStringLiteral("기린 문서 y"));
    QVERIFY2(typingRests(), "the search still waited for typing to rest after 30 s");
    QCOMPARE(Announcements::said().last(), none);
    QCOMPARE(Announcements::count(none), 2);
}

QTEST_MAIN(TestMeetingsSearchStartup)
#include "tst_meetings_search_startup.moc"
