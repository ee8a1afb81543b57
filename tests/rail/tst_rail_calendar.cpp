// The calendar popover over events in the real calendar service: countdown
// badges and their highlight, the detail line, the join button only for
// HTTPS links (handed to the desktop's URL handler, and a toast when the
// desktop has none), "녹음 시작", a title's tooltip as plain text, and what
// a screen reader hears and reaches of the events or their absence.

#include "RailFixtures.h"
#include "calendar/CalendarFixture.h"
#include "support/Announcements.h"
#include "support/ToolTips.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "ui/FlatButton.h"
#include "ui/rail/CalendarPopoverContent.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUuid>

using namespace RailFixtures;

namespace {

// Puts events into the calendar service, opens the calendar popover at a fixed time and reads the
// result back from its widgets. cards turns the event panels into plain values, and the tests call
// it again after a step that may have changed them. Events go in first, then the clock is set, the
// application built and the button clicked, so the popover opens on known events at a known time.
// The badge rule is checked without any window. A failed check returns from its test at once, so
// scope guards undo what was added to the service, the URL handlers and the environment.
QString icalUtc(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// Receives what the join button opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in the order of opening, so a test can tell how many links a click opened.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by the name given to setUrlHandler, so it must stay a slot
    // called open that takes one QUrl.
    void open(const QUrl &url) { urls << url; }
};

// A snapshot of one event panel. The texts are copies, but join and record point at the live
// buttons, null where the panel has none, and are good only while the popover keeps that panel.
struct Card {
    QString title;
    QString badge;
    bool highlighted = false;
    QString detail;
    FlatButton *join = nullptr;
    FlatButton *record = nullptr;
};

QList<Card> cards()
{
    QList<Card> out;
    QWidget *content = rail().popoverView()->content();
    // Only direct children of the content count, in the order they were added. The tests index the
    // result by start time, so they also check that order.
    for (QWidget *panel : content->findChildren<QWidget *>(QStringLiteral("calendar.event"), Qt::FindDirectChildrenOnly)) {
        Card c;
        c.title = panel->accessibleName();
        auto *badge = panel->findChild<QLabel *>(QStringLiteral("calendar.badge"));
        c.badge = badge->text();
        // A dynamic property, which reads as false when it was never set.
        c.highlighted = badge->property("highlighted").toBool();
        c.detail = panel->findChild<QLabel *>(QStringLiteral("calendar.detail"))->text();
        // The buttons are told apart by their visible text, so a changed label leaves the pointer
        // null.
        for (FlatButton *b : panel->findChildren<FlatButton *>()) {
            if (b->text() == QStringLiteral("회의 참가"))
                c.join = b;
            else if (b->text() == QStringLiteral("녹음 시작"))
                c.record = b;
        }
        out << c;
    }
    return out;
}

} // namespace

class tst_RailCalendar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test of the class, the badge rule included.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
    }

    void badgeRule_data()
    {
        QTest::addColumn<double>("ahead"); // seconds
        QTest::addColumn<int>("peek");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("highlighted");
        // The rows sit on the edges of the rule: minutes round up, and the highlight needs a start
        // no further away than the peek time. 300 s is 5 minutes and within a peek of 5, while 301
        // s already reads as 6 and is outside it.
        QTest::newRow("59 s") << 59.0 << 5 << QStringLiteral("1분 뒤") << true;
        QTest::newRow("exactly 300 s at peek 5") << 300.0 << 5 << QStringLiteral("5분 뒤") << true;
        QTest::newRow("301 s at peek 5") << 301.0 << 5 << QStringLiteral("6분 뒤") << false;
        QTest::newRow("300.5 s rounds up") << 300.5 << 5 << QStringLiteral("6분 뒤") << false;
        QTest::newRow("now") << 0.0 << 1 << QStringLiteral("진행 중") << true;
        QTest::newRow("started 10 minutes ago") << -600.0 << 1 << QStringLiteral("진행 중") << true;
        // 86400 s is 1440 minutes, expected without a thousands separator or a change to hours.
        QTest::newRow("a day ahead, no grouping") << 86400.0 << 15 << QStringLiteral("1440분 뒤") << false;
    }
    void badgeRule()
    {
        QFETCH(double, ahead);
        QFETCH(int, peek);
        QFETCH(QString, text);
        QFETCH(bool, highlighted);
        // A quarter is exact in binary, and so are the offsets of the rows, so 300 s ahead stays
        // exactly 300 and does not slip over the edge by rounding.
        const Date now{800000000.25};
        const auto b = CalendarPopoverContent::badge(now.addingSeconds(ahead), now, peek);
        QCOMPARE(b.text, text);
        QCOMPARE(b.highlighted, highlighted);
    }

    void eventsFromTheCalendarService()
    {
        const QDateTime now(QDate(2033, 3, 10), QTime(9, 0, 0), Qt::UTC);
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QStringList uids, events;
        // The key makes the UID unique within the run and the tag across runs. The extra text must
        // be complete properties ending in CRLF, since END:VEVENT follows directly.
        auto add = [&](const QString &key, const QString &summary, qint64 startSec, const QString &extra) {
            const QString uid = QStringLiteral("talvik-rail-%1-%2").arg(tag, key);
            uids << uid;
            events << QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\nDTSTART:%3\r\nDTEND:%4\r\nSUMMARY:%5\r\n%6"
                                     "END:VEVENT\r\n")
                          .arg(uid, icalUtc(now), icalUtc(now.addSecs(startSec)), icalUtc(now.addSecs(startSec + 1800)),
                               summary, extra);
        };
        // Began ten minutes ago and lasts thirty, so it is still running at 09:00. It has neither
        // link nor place, the case for a card without a join button or a separator in its detail
        // line.
        add(QStringLiteral("running"), QStringLiteral("진행 중인 회의"), -600, {});
        // The scheme is in capitals on purpose: the join button must appear however HTTPS is
        // written.
        add(QStringLiteral("soon"), QStringLiteral("곧 시작하는 회의"), 59,
            QStringLiteral("URL:HTTPS://meet.example.com/a-b\r\nLOCATION:3층 회의실\r\n"));
        add(QStringLiteral("five"), QStringLiteral("오 분 뒤 회의"), 300, QStringLiteral("URL:http://meet.example.com/plain\r\n"));
        // One second past five minutes, so it starts out without a highlight and gains one when
        // the peek time grows to six.
        add(QStringLiteral("six"), QStringLiteral("육 분 뒤 회의"), 301, {});
        QVERIFY(CalendarFixture::addEvents(events));
        auto cleanup = qScopeGuard([&] { CalendarFixture::remove(false, uids); });

        ManualClock clock(Date::fromDateTime(now));
        RailApp f;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        // Plain HTTP is caught as well, so such a link opened by mistake would show up in the list
        // instead of starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        // Declared after the catcher and so run before it is destroyed, which leaves no handler
        // pointing at a dead object.
        auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        });

        // Opening the calendar reads the service again.
        Announcements::listen();
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 4, kLoadedWaitMs);
        // A screen reader hears the events once.
        const QString heard = QStringLiteral("오늘 남은 일정 4개: 진행 중인 회의, 곧 시작하는 회의, 오 분 뒤 회의, 육 분 뒤 회의");
        // Expecting exactly one also catches a list that is announced again while the popover
        // fills.
        QTRY_COMPARE_WITH_TIMEOUT(Announcements::count(heard), 1, kLoadedWaitMs);
        const QList<Card> list = cards();
        QCOMPARE(list[0].title, QStringLiteral("진행 중인 회의"));
        QCOMPARE(list[0].badge, QStringLiteral("진행 중"));
        QVERIFY(list[0].highlighted);
        QVERIFY(!list[0].detail.contains(QStringLiteral(" · ")));
        QVERIFY(!list[0].join);

        QCOMPARE(list[1].badge, QStringLiteral("1분 뒤"));
        QVERIFY(list[1].highlighted);
        QVERIFY(list[1].detail.endsWith(QStringLiteral(" · 3층 회의실")));
        QVERIFY(list[1].join);

        QCOMPARE(list[2].badge, QStringLiteral("5분 뒤"));
        QVERIFY(list[2].highlighted);
        QVERIFY2(!list[2].join, "a plain HTTP link gets no join button");
        QVERIFY(list[2].record);

        QCOMPARE(list[3].badge, QStringLiteral("6분 뒤"));
        QVERIFY(!list[3].highlighted);

        // The peek setting changes the highlight at once; the events are
        // not said again for it.
        f.store()->setPeekCountdownMinutes(6);
        // 301 s now lies within 360 s. The cards are read anew, as the earlier list holds only the
        // old values.
        QVERIFY(cards()[3].highlighted);
        QCOMPARE(Announcements::said().filter(QStringLiteral("오늘 남은 일정")), QStringList{heard});

        QTest::mouseClick(cards()[1].join, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        // Host and path are compared instead of the whole link, because QUrl turns the scheme into
        // lower case.
        QCOMPARE(catcher.urls[0].host(), QStringLiteral("meet.example.com"));
        QCOMPARE(catcher.urls[0].path(), QStringLiteral("/a-b"));

        // "녹음 시작" starts a recording and closes the calendar, leaving no
        // tool marked open: one click on the record button opens its popover.
        QTest::mouseClick(cards()[0].record, Qt::LeftButton);
        // The popover must be closed as soon as the click returns, while the recording itself may
        // take a while to start.
        QVERIFY(!rail().popoverWindow()->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        QVERIFY(!rail().railView()->button(EdgeBarTool::record)->isActive());
        // A toast ends the wait too, so a failed start is reported by the next line with its
        // message instead of by a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(f.state->recorder()->isRecording() || f.state->toastMessage(), kLoadedWaitMs);
        QVERIFY2(f.state->recorder()->isRecording(), qPrintable(f.state->toastMessage().value_or(QString())));
        QVERIFY(clickTool(EdgeBarTool::record));
        QVERIFY(rail().popoverWindow()->isVisible());
        QCOMPARE(rail().popoverView()->tool(), EdgeBarTool::record);
        QCOMPARE(f.store()->activeTool(), std::optional(EdgeBarTool::record));
        // Pressed again while recording: nothing new starts.
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 4, kLoadedWaitMs);
        // Counted while the first recording runs, so a second one started by the click would show
        // as a difference.
        const int meetings = int(f.state->meetings().size());
        QTest::mouseClick(cards()[0].record, Qt::LeftButton);
        QCOMPARE(int(f.state->meetings().size()), meetings);
        QVERIFY(!rail().popoverWindow()->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        f.state->stopRecording();
        // The recorder has to come to rest before the application is destroyed at the end of the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->recorder()->isRecording(), kLoadedWaitMs);
    }

    void titleToolTipAndJoinWithoutABrowser()
    {
        // A different day from the test above, so its events cannot add to the single card
        // expected here.
        const QDateTime now(QDate(2033, 3, 11), QTime(9, 0, 0), Qt::UTC);
        const QString uid = QStringLiteral("talvik-rail-%1-markup").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // As rich text the tags would vanish and the x turn bold; the label, tooltip and
        // accessible name must all give the title back unchanged.
        const QString title = QStringLiteral("<b>x</b> 주간 회의");
        QVERIFY(CalendarFixture::addEvents({QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\nDTSTART:%3\r\n"
                                                          "DTEND:%4\r\nSUMMARY:%5\r\nURL:https://meet.example.com/x\r\n"
                                                          "END:VEVENT\r\n")
                                               .arg(uid, icalUtc(now), icalUtc(now.addSecs(120)),
                                                    icalUtc(now.addSecs(1920)), title)}));
        auto cleanup = qScopeGuard([&] { CalendarFixture::remove(false, {uid}); });
        ManualClock clock(Date::fromDateTime(now));
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 1, kLoadedWaitMs);
        QCOMPARE(cards()[0].title, title);
        QWidget *content = rail().popoverView()->content();
        auto *titleLabel = content->findChild<QLabel *>(QStringLiteral("calendar.title"));
        QVERIFY(titleLabel);
        QCOMPARE(ToolTips::shown(titleLabel), std::optional(title));
        // Tab reaches the title; a screen reader reads it as typed, with its
        // countdown and detail line.
        QVERIFY(titleLabel->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(titleLabel);
        QCOMPARE(iface->text(QAccessible::Name), title);
        // 120 s ahead gives two minutes. Only the beginning is compared, as the detail line comes
        // after it.
        QVERIFY2(iface->text(QAccessible::Description).startsWith(QStringLiteral("2분 뒤 · ")),
                 qPrintable(iface->text(QAccessible::Description)));

        // No browser on PATH (and no xdg-open): the join button says so.
        const QByteArray path = qgetenv("PATH");
        // No URL handler is set in this test, so the link really goes to the desktop, and with an
        // empty PATH no program can be found by name.
        qputenv("PATH", "");
        auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        // Makes sure that the toast awaited below comes from the click.
        QVERIFY(!f.state->toastMessage());
        QTest::mouseClick(cards()[0].join, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.state->toastMessage().has_value(), kLoadedWaitMs);
        // The message names only the host, not the whole link.
        QCOMPARE(*f.state->toastMessage(), QStringLiteral("meet.example.com을(를) 열 프로그램을 찾지 못했습니다."));
    }

    // No event left today: the popover says so, to a screen reader too, and
    // Tab reaches the text.
    void noEventLeftIsSaidAndReadable()
    {
        // A date on which no test here places an event.
        const QDateTime now(QDate(2033, 4, 20), QTime(9, 0, 0), Qt::UTC);
        ManualClock clock(Date::fromDateTime(now));
        RailApp f;
        Announcements::listen();
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QWidget *content = rail().popoverView()->content();
        QWidget *empty = nullptr;
        // The assignment inside the condition is repeated at each poll, so the pointer is set once
        // the wait succeeds.
        QTRY_VERIFY_WITH_TIMEOUT(
            (empty = content->findChild<QWidget *>(QStringLiteral("calendar.empty"))), kLoadedWaitMs);
        auto *text = empty->findChild<QLabel *>();
        QCOMPARE(text->text(), QStringLiteral("오늘 남은 일정이 없습니다."));
        QVERIFY(text->focusPolicy() & Qt::TabFocus);
        // The filter text begins both the announcement of a list and the one for an empty day, so
        // a single match proves that no list was announced as well.
        QTRY_COMPARE_WITH_TIMEOUT(Announcements::said().filter(QStringLiteral("오늘 남은 일정")),
            QStringList{QStringLiteral("오늘 남은 일정이 없습니다.")}, kLoadedWaitMs);
    }
};

QTEST_MAIN(tst_RailCalendar)
#include "tst_rail_calendar.moc"
