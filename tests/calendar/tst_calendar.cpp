// Reminders, events and upcoming events against the running calendar service
// of the test session; every item is read back through the service itself.

#include "CalendarFixture.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/BarToolsStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

#include <csignal>

namespace {

// Builds the time in the machine's own zone, so expectations made with it hold in whichever zone
// the tests run.
QDateTime localAt(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// The quoted T and Z are literal letters, so the value must be turned into UTC first. For example,
// 09:00 UTC on 1 June 2032 gives 20320601T090000Z.
QString icalUtc(const QDateTime &dt)
{
    return dt.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// Lookups go by exact summary, so eight random hex digits keep a test from matching an item left
// by another test or an earlier run.
QString uniqueTitle(const QString &base)
{
    return base + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

} // namespace

class TestCalendar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reminderLandsInDefaultTaskList();
    void eventLandsInDefaultCalendar();
    void actionsLandAfterTheServiceRestarts();
    void missingDefaultListFailsWithItsText_data();
    void missingDefaultListFailsWithItsText();
    void upcomingEventsExpandRecurrenceAndFindLinks();
};

void TestCalendar::reminderLandsInDefaultTaskList()
{
    TempHome home;
    // The 20 seconds matter: a reminder is expected to drop them and an event to keep them. The
    // clock is declared before the state, so it also outlives it.
    ManualClock clock(Date::fromDateTime(localAt(2031, 3, 10, 14, 37, 20)));
    AppState state;
    // The comma, semicolon and backslash have special meaning in iCalendar text. Finding the item
    // by this exact title shows that they survive the round trip.
    const QString title = uniqueTitle(QStringLiteral("견적서 보내기, 금요일까지; \\ 확인"));

    state.addActionToReminders(title, QStringLiteral("주간 회의"));
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage(), std::optional<QString>(QStringLiteral("미리알림에 등록했습니다.")), kLoadedWaitMs);

    const auto item = CalendarFixture::waitFor(true, title);
    QVERIFY2(item, qPrintable(CalendarFixture::missReport()));
    // Removed before the fields are compared, because a failed QCOMPARE returns at once and would
    // leave the item in the shared service.
    CalendarFixture::remove(true, {item->uid});
    QCOMPARE(item->description, QStringLiteral("Talvik 회의: 주간 회의"));
    // Due tomorrow at the same local hour and minute, no seconds, no zone.
    QVERIFY(!item->dueHasZone);
    QCOMPARE(item->due, QDateTime(QDate(2031, 3, 11), QTime(14, 37, 0)));
}

void TestCalendar::eventLandsInDefaultCalendar()
{
    TempHome home;
    ManualClock clock(Date::fromDateTime(localAt(2031, 3, 10, 14, 37, 20)));
    AppState state;
    const QString title = uniqueTitle(QStringLiteral("디자인 검토"));

    state.addActionToCalendar(title, QStringLiteral("제품 회의"));
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage(), std::optional<QString>(QStringLiteral("캘린더 일정에 등록했습니다.")), kLoadedWaitMs);

    const auto item = CalendarFixture::waitFor(false, title);
    QVERIFY2(item, qPrintable(CalendarFixture::missReport()));
    CalendarFixture::remove(false, {item->uid});
    QCOMPARE(item->description, QStringLiteral("Talvik 회의: 제품 회의"));
    // Tomorrow at the same time, seconds kept, for 30 minutes.
    QCOMPARE(item->start, localAt(2031, 3, 11, 14, 37, 20).toUTC());
    // 14:37:20 plus 30 minutes is 15:07:20; it is compared in UTC because find returns event times
    // in UTC.
    QCOMPARE(item->end, localAt(2031, 3, 11, 15, 7, 20).toUTC());
}

// The app keeps its calendars open; when the calendar service goes away and
// comes back, the next action opens them anew and lands.
void TestCalendar::actionsLandAfterTheServiceRestarts()
{
    TempHome home;
    AppState state;
    const QString first = uniqueTitle(QStringLiteral("재시작 전 일정"));
    // This first action makes the app open its calendar, so that there is an open client to lose
    // when the service goes away.
    state.addActionToCalendar(first, QStringLiteral("회의"));
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage(), std::optional<QString>(QStringLiteral("캘린더 일정에 등록했습니다.")), kLoadedWaitMs);

    const QString name = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(name);
    // The check for a positive pid matters, since kill with 0 would signal this test's own process
    // group.
    QVERIFY(pid.isValid() && pid.value() > 0);
    QCOMPARE(::kill(pid_t(pid.value()), SIGTERM), 0);
    // Waits until the name has left the bus; otherwise the next action could still reach the old
    // process while it shuts down.
    QTRY_VERIFY_WITH_TIMEOUT(!bus->isServiceRegistered(name).value(), kLoadedWaitMs);

    for (const bool tasks : {false, true}) {
        const QString title = uniqueTitle(QStringLiteral("재시작 후 항목"));
        if (tasks)
            state.addActionToReminders(title, QStringLiteral("회의"));
        else
            state.addActionToCalendar(title, QStringLiteral("회의"));
        // The item is checked before the toast: in the first round the toast still shows the same
        // text from before the restart, so alone it would prove nothing.
        const auto item = CalendarFixture::waitFor(tasks, title);
        QVERIFY2(item, qPrintable(CalendarFixture::missReport()));
        CalendarFixture::remove(tasks, {item->uid});
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(),
            std::optional<QString>(
                tasks ? QStringLiteral("미리알림에 등록했습니다.") : QStringLiteral("캘린더 일정에 등록했습니다.")),
            kLoadedWaitMs);
    }
    // Cleans up the item from before the restart, without failing if it is no longer there.
    if (const auto item = CalendarFixture::find(false, first))
        CalendarFixture::remove(false, {item->uid});
}

// Qt Test runs the test of the same name once per row, so the reminder list and the calendar are
// each switched off in a run of their own.
void TestCalendar::missingDefaultListFailsWithItsText_data()
{
    QTest::addColumn<bool>("tasks");
    QTest::addColumn<QString>("toast");
    QTest::newRow("reminders") << true << QStringLiteral("기본 미리알림 목록을 찾을 수 없습니다.");
    QTest::newRow("calendar") << false << QStringLiteral("기본 캘린더 목록을 찾을 수 없습니다.");
}

void TestCalendar::missingDefaultListFailsWithItsText()
{
    QFETCH(bool, tasks);
    QFETCH(QString, toast);
    TempHome home;
    AppState state;
    const QString title = uniqueTitle(QStringLiteral("사라질 수 없는 할 일"));

    // The source stays registered and is only disabled, which the app must report as a missing
    // default list.
    QVERIFY(CalendarFixture::setDefaultEnabled(tasks, false));
    if (tasks)
        state.addActionToReminders(title, QStringLiteral("회의"));
    else
        state.addActionToCalendar(title, QStringLiteral("회의"));
    QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(), std::optional<QString>(toast), kLoadedWaitMs);
    QVERIFY(CalendarFixture::setDefaultEnabled(tasks, true));
    // The refused action must not have left an item behind, so the title is looked up once the
    // list is enabled again.
    QVERIFY(!CalendarFixture::find(tasks, title));
}

void TestCalendar::upcomingEventsExpandRecurrenceAndFindLinks()
{
    // A fixed time in UTC, in a different year from the 2031 items of the other tests, so those
    // cannot fall among the events expected here.
    const QDateTime now(QDate(2032, 6, 1), QTime(9, 0, 0), Qt::UTC);
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList uids;
    QStringList events;
    // Takes the start in minutes from `now`, negative for the past. `extra` must be whole property
    // lines, each ending in CRLF, as it is placed straight before END:VEVENT.
    auto add = [&](const QString &key, const QString &summary, qint64 startMin, qint64 minutes,
                   const QString &extra) {
        const QString uid = QStringLiteral("talvik-test-%1-%2").arg(tag, key);
        uids << uid;
        QString text = QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\nDTSTART:%3\r\nDTEND:%4\r\n")
                           .arg(uid, icalUtc(now), icalUtc(now.addSecs(startMin * 60)),
                                icalUtc(now.addSecs((startMin + minutes) * 60)));
        // An empty summary leaves the property out altogether, which is how the untitled event is
        // made.
        if (!summary.isEmpty())
            text += QStringLiteral("SUMMARY:%1\r\n").arg(summary);
        text += extra + QStringLiteral("END:VEVENT\r\n");
        events << text;
    };
    // Runs from 08:10 to 08:40, so it is over at 09:00 and must not be listed.
    add(QStringLiteral("ended"), QStringLiteral("지난 회의"), -50, 30, {});
    add(QStringLiteral("running"), QStringLiteral("진행 중"), -10, 30,
        QStringLiteral("DESCRIPTION:안건 https://example.com/agenda 참가 https://meet.google.com/abc-defg-hij\r\n"));
    // The start is -2820 minutes, which is 10:00 on 30 May, so the occurrence for 1 June runs from
    // 10:00 to 10:15.
    add(QStringLiteral("daily"), QStringLiteral("매일 스탠드업"), -2 * 24 * 60 + 60, 15,
        QStringLiteral("RRULE:FREQ=DAILY\r\n"));
    // One host merely ends in the letters "zoom.us" with no dot before them, and the other merely
    // begins with them, so a plain text search would accept both.
    add(QStringLiteral("lookalike"), QStringLiteral("가짜 링크"), 90, 30,
        QStringLiteral("DESCRIPTION:https://evilzoom.us/j/1\r\nLOCATION:https://zoom.us.attacker.example/j/2\r\n"));
    add(QStringLiteral("untitled"), QString(), 120, 30,
        QStringLiteral("LOCATION:회의실 3\r\nURL:https://intranet.example/page\r\nDESCRIPTION:https://zoom.us/j/5\r\n"));
    add(QStringLiteral("location"), QStringLiteral("위치 링크"), 150, 30,
        QStringLiteral("LOCATION:https://US02WEB.ZOOM.US/j/99\r\n"));
    // These start hourly from 12:00 to 16:00, more than the list is expected to show.
    for (int i = 1; i <= 5; ++i)
        add(QStringLiteral("extra%1").arg(i), QStringLiteral("추가 %1").arg(i), 120 + 60 * i, 30, {});
    // Added before the store exists, so that its first read can already find them.
    QVERIFY(CalendarFixture::addEvents(events));

    TempHome home;
    ManualClock clock(Date::fromDateTime(now));
    BarToolsStore store;
    // On a loaded machine the service can miss the first read's time-out; ask
    // again now and then, as reopening the calendar tool does.
    for (int attempt = 0; attempt < 6 && store.upcomingEvents().isEmpty(); ++attempt) {
        // The first round relies on the read that the store starts by itself; only later rounds
        // ask again.
        if (attempt > 0)
            store.requestCalendarAccess();
        QTest::qWaitFor([&] { return !store.upcomingEvents().isEmpty(); }, kLoadedWaitMs);
    }
    QVERIFY2(!store.upcomingEvents().isEmpty(), qPrintable(CalendarFixture::missReport()));
    // Done before the comparisons so that a failing one leaves nothing behind; the daily series
    // goes with all its occurrences.
    CalendarFixture::remove(false, uids);

    QVERIFY(store.calendarAccessGranted());
    const auto list = store.upcomingEvents();
    QStringList titles;
    for (const auto &e : list)
        titles << e.title;
    // Eight entries in order of start, from the running event at 08:50 to the third extra at
    // 14:00. The extras at 15:00 and 16:00 and the next day's stand-up are cut off, and the event
    // without a summary gets a general title.
    QCOMPARE(titles, (QStringList{QStringLiteral("진행 중"), QStringLiteral("매일 스탠드업"),
                                  QStringLiteral("가짜 링크"), QStringLiteral("일정"), QStringLiteral("위치 링크"),
                                  QStringLiteral("추가 1"), QStringLiteral("추가 2"), QStringLiteral("추가 3")}));

    // The running event: listed, no location, the meeting link after another site's link.
    QCOMPARE(list[0].startDate, Date::fromDateTime(now.addSecs(-600)));
    QCOMPARE(list[0].location, QString());
    QCOMPARE(list[0].meetingURL, std::optional<QUrl>(QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"))));
    // The daily series started two days ago: today's occurrence, with its own id.
    QCOMPARE(list[1].startDate, Date::fromDateTime(now.addSecs(3600)));
    QCOMPARE(list[1].endDate, Date::fromDateTime(now.addSecs(3600 + 900)));
    // Occurrences of one series share a UID, so an id equal to it could not tell them apart.
    QVERIFY(list[1].id != QStringLiteral("talvik-test-%1-daily").arg(tag));
    QCOMPARE(list[1].meetingURL, std::nullopt);
    // Look-alike hosts get no join link.
    QCOMPARE(list[2].meetingURL, std::nullopt);
    // An event's own URL wins over a meeting link in its notes.
    QCOMPARE(list[3].location, QStringLiteral("회의실 3"));
    QCOMPARE(list[3].meetingURL, std::optional<QUrl>(QUrl(QStringLiteral("https://intranet.example/page"))));
    // A subdomain in upper case, found in the location.
    QVERIFY(list[4].meetingURL);
    // QUrl turns the host into lower case, so the expected text is lower case although the event
    // has it in capitals.
    QCOMPARE(list[4].meetingURL->host(), QStringLiteral("us02web.zoom.us"));
}

// Runs with a QCoreApplication, which gives the waits an event loop without needing a display.
QTEST_GUILESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
