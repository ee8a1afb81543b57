// Not a test: takes the rail and its popovers from the X server in each state
// a user reaches, into <out>/rail-*.png (scripts/screenshots-rail.sh sets up
// the X server, the session bus with the calendar service and the sound
// server). With --unreachable it takes only the calendar's connect card,
// for a run whose session bus has no calendar service; with --openbox only
// the rail with a popover open at each edge and dragged off the edge, for a
// run under that window manager.

#include "RailFixtures.h"
#include "support/MicrophoneFeed.h"
#include "calendar/CalendarFixture.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/CallAutoDetector.h"
#include "ui/FlatButton.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/BarSettingsPopoverContent.h"
#include "ui/rail/MemoryPopoverContent.h"
#include "ui/rail/RecordPopoverContent.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QUuid>

#include <cmath>
#include <cstdio>

using namespace RailFixtures;

namespace {

// Brings the application into one rail or popover state after another and saves a picture of each.
// main chooses the scenes from the arguments; a scene builds its own RailApp, reaches a state by
// clicks, typing or direct calls, waits where the state arrives later, and calls shoot. A state
// not reached or a picture not saved is counted in g_failures, which decides the exit code at the
// end. g_out must be set and its directory made before the first picture.
QString g_out;
int g_failures = 0;

// Waits for a state; a state never reached is a failure of the run.
template <typename F> bool reach(F condition, int ms, const char *what)
{
    // Keeps the event loop running while it polls and returns as soon as the condition holds.
    // Callers that ignore the result go on to their picture after a timeout, which by then is
    // already counted.
    if (QTest::qWaitFor(condition, ms))
        return true;
    std::fprintf(stderr, "not reached: %s\n", what);
    ++g_failures;
    return false;
}

// A plain wait with the event loop running, for repaints and window moves that offer no condition
// to poll.
void settle(int ms = 350)
{
    QTest::qWait(ms);
}

// The screen around the rail and, when shown, its popover, as the X server
// has it.
void shoot(const QString &name)
{
    // Comes before the geometry is read, as the windows may still be moving or resizing after the
    // last step.
    settle();
    QRect r = rail().railWindow()->frameGeometry();
    // The popover is a window of its own, so the picture covers the smallest rectangle around
    // both.
    if (rail().popoverWindow() && rail().popoverWindow()->isVisible())
        r = r.united(rail().popoverWindow()->frameGeometry());
    // Leaves 24 pixels around the windows. A rail at x 0 would start at -24, which the
    // intersection with the screen brings back to 0.
    r.adjust(-24, -24, 24, 24);
    QScreen *screen = QGuiApplication::primaryScreen();
    r = r.intersected(screen->geometry());
    // Window 0 stands for the whole screen, so the picture holds both windows and whatever lies
    // behind them.
    const QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const QString path = g_out + QStringLiteral("/rail-") + name + QStringLiteral(".png");
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Leaves a popover that already shows this tool alone, so its button is not clicked a second time.
void open(EdgeBarTool tool)
{
    if (rail().popoverView() && rail().popoverWindow()->isVisible() && rail().popoverView()->tool() == tool)
        return;
    clickTool(tool);
}

// Converts to UTC first, since the quoted Z is a literal that claims UTC. 2036-03-10 00:58:00 UTC
// becomes 20360310T005800Z.
QString icalUtc(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

MeetingRecord summarised(const QString &title, const QStringList &decisions, const QStringList &actions)
{
    MeetingRecord m = ShellFixtures::meeting(title, 60);
    m.decisions = decisions;
    m.actionItems = actions;
    return m;
}

// In both halves the clock is set before the application is built, so the popover never sees the
// real time. The inner scope ends the first application and its clock before the second pair
// starts.
void calendarStates()
{
    // A day without events left, then one with events, on the clock of each.
    {
        // Ten minutes before midnight UTC, on a date that none of the events added below fall on.
        ManualClock clock(Date::fromDateTime(QDateTime(QDate(2036, 2, 2), QTime(23, 50), Qt::UTC)));
        RailApp f;
        f.window->showMaximized();
        open(EdgeBarTool::calendar);
        reach([&] { return f.store()->calendarAccessGranted(); }, 30000, "calendar service answers");
        shoot(QStringLiteral("calendar-empty"));
    }
    const QDateTime now(QDate(2036, 3, 10), QTime(0, 58, 0), Qt::UTC);
    // A new tag for each run keeps the UIDs apart from those of earlier runs in the same calendar
    // service.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList uids, events;
    // Start times are seconds from now, and an event lasts 1800 seconds: -420 starts at 00:51 and
    // is still running at 00:58, 240 starts at 01:02. The extra text goes in as it is, so it must
    // consist of whole properties that each end in CRLF.
    auto add = [&](const QString &summary, qint64 startSec, const QString &extra) {
        const QString uid = QStringLiteral("talvik-shot-%1-%2").arg(tag).arg(uids.size());
        uids << uid;
        // One arg call with all the strings fills the markers in a single pass, so a percent sign
        // in a summary is not taken for a marker.
        events << QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\nDTSTART:%3\r\nDTEND:%4\r\nSUMMARY:%5\r\n%6"
                                 "END:VEVENT\r\n")
                      .arg(uid, icalUtc(now), icalUtc(now.addSecs(startSec)), icalUtc(now.addSecs(startSec + 1800)),
                           summary, extra);
    };
    add(QStringLiteral("주간 제품 회의"), -420, QStringLiteral("URL:https://meet.example.com/weekly\r\nLOCATION:3층 대회의실\r\n"));
    add(QStringLiteral("고객 인터뷰 · 한빛상사 온보딩 개선 의견 정리와 다음 분기 계획 공유"), 240,
        QStringLiteral("URL:https://meet.example.com/interview\r\n"));
    add(QStringLiteral("디자인 리뷰"), 3600, QStringLiteral("LOCATION:온라인\r\n"));
    add(QStringLiteral("채용 인터뷰"), 3 * 3600, {});
    // The events go in before the application starts, so they are there when the popover opens.
    if (!CalendarFixture::addEvents(events)) {
        std::fprintf(stderr, "the calendar service took no events\n");
        ++g_failures;
        return;
    }
    ManualClock clock(Date::fromDateTime(now));
    RailApp f;
    f.window->showMaximized();
    open(EdgeBarTool::calendar);
    reach([&] { return f.store()->upcomingEvents().size() >= 4; }, 30000, "four events listed");
    shoot(QStringLiteral("calendar-events"));
    CalendarFixture::remove(false, uids);
}

void recordStates()
{
    RailApp f;
    f.window->showMaximized();
    open(EdgeBarTool::record);
    shoot(QStringLiteral("record-idle"));

    // A call: another process records from the microphone.
    QProcess other;
    other.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("/dev/null")});
    // Without a started process there is no wait for a call, and without a detected call no
    // picture.
    if (other.waitForStarted()
        && reach([&] { return f.state->callDetector()->detectedAppName().has_value(); }, 15000, "a detected call"))
        shoot(QStringLiteral("record-call"));
    // The other recorder is gone before this application's own recording starts.
    other.kill();
    other.waitForFinished();

    QProcess feed;
    if (!feedMicrophone(feed, 20, 330)) {
        std::fprintf(stderr, "pacat (pulseaudio-utils) is needed to feed the microphone\n");
        ++g_failures;
    }
    QTest::mouseClick(control<FlatButton>(QStringLiteral("녹음 시작")), Qt::LeftButton);
    // Waits without reach because the toast, when there is one, tells why no recording started.
    if (!QTest::qWaitFor([&] { return f.state->recorder()->isRecording(); }, 15000)) {
        std::fprintf(stderr, "no recording started: %s\n", qPrintable(f.state->toastMessage().value_or(QString())));
        ++g_failures;
        return;
    }
    auto *content = qobject_cast<RecordPopoverContent *>(rail().popoverView()->content());
    reach([&] { return f.state->recorder()->elapsed() >= 3.0; }, 15000, "three recorded seconds");
    typeText(content->noteField(), QStringLiteral("가격 정책 결정"));
    QTest::keyClick(content->noteField(), Qt::Key_Return);
    QTest::qWait(1200);
    QTest::keyClick(content->noteField(), Qt::Key_Return);
    // No Return follows, so the picture shows this text still in the field.
    typeText(content->noteField(), QStringLiteral("다음 주 일정"));
    shoot(QStringLiteral("record-recording"));
    QTest::mouseClick(rail().popoverView()->content()->findChild<FlatButton *>(QStringLiteral("record.pause")),
                      Qt::LeftButton);
    reach([&] { return f.state->recorder()->isPaused(); }, 5000, "paused");
    shoot(QStringLiteral("record-paused"));
    f.state->stopRecording();
    // The recorder finishes before the microphone feed is ended and the application is taken down.
    reach([&] { return !f.state->recorder()->isRecording(); }, 15000, "stopped");
    feed.kill();
    feed.waitForFinished();
}

void memoryStates()
{
    RailApp f;
    f.window->showMaximized();
    open(EdgeBarTool::memory);
    // Has to come before the first ingest, which fills the list.
    shoot(QStringLiteral("memory-empty"));
    f.store()->ingestMemories(summarised(QStringLiteral("분기 계획 수립"), {QStringLiteral("3분기 마케팅 예산을 15% 늘린다.")},
                                         {QStringLiteral("예산안 초안을 금요일까지 공유")}));
    f.store()->ingestMemories(summarised(
        QStringLiteral("주간 제품 회의"),
        {QStringLiteral("베타 출시는 다음 주 화요일로 확정한다."),
         QStringLiteral("온보딩 과정에서 이메일 인증 단계를 없애고, 첫 회의 녹음까지의 안내를 세 단계로 줄인다.")},
        {QStringLiteral("릴리스 노트 작성")}));
    shoot(QStringLiteral("memory-list"));
    auto *content = qobject_cast<MemoryPopoverContent *>(rail().popoverView()->content());
    // Occurs in the decision and the action item of the first meeting and nowhere in the second,
    // so the search has something to leave out.
    typeText(content->searchField(), QStringLiteral("예산"));
    shoot(QStringLiteral("memory-search"));
    // Nothing of the first search may stay in the box, or the next picture would show a mixture of
    // both.
    content->searchField()->clear();
    typeText(content->searchField(), QStringLiteral("없는 말"));
    shoot(QStringLiteral("memory-no-match"));
}

void settingsStates()
{
    RailApp f;
    f.window->showMaximized();
    open(EdgeBarTool::settings);
    shoot(QStringLiteral("settings-meeting"));
    // The two lists run in parallel: tab i is saved under names[i], so a new tab needs an entry in
    // both. The meeting tab is missing here because its picture is taken as soon as the popover
    // opens.
    const QStringList tabs = {QStringLiteral("도구"), QStringLiteral("살짝 보기"), QStringLiteral("피드백")};
    const QStringList names = {QStringLiteral("settings-tools"), QStringLiteral("settings-peek"),
                               QStringLiteral("settings-feedback")};
    for (int i = 0; i < tabs.size(); ++i) {
        QTest::mouseClick(control<FlatButton>(tabs[i]), Qt::LeftButton);
        shoot(names[i]);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);
    const QStringList args = qapp.arguments();
    // The last argument is taken as the output directory, so it has to follow any option. Without
    // arguments the pictures go to docs/screenshots under the working directory.
    g_out = args.size() > 1 ? args.last() : QStringLiteral("docs/screenshots");
    QDir().mkpath(g_out);
    if (args.contains(QStringLiteral("--unreachable"))) {
        RailApp f;
        f.window->showMaximized();
        open(EdgeBarTool::calendar);
        shoot(QStringLiteral("calendar-connect"));
        return g_failures ? 1 : 0;
    }
    if (args.contains(QStringLiteral("--openbox"))) {
        // The main window where the window manager puts it, so the windows'
        // edges show against the desktop.
        RailApp f;
        // A longer wait than the default, for the window manager to place the windows.
        settle(600);
        open(EdgeBarTool::memory);
        shoot(QStringLiteral("openbox-right-popover"));
        // The popover is left open across the change of edge, so the next picture shows where it
        // follows the rail.
        f.state->setEdgeRailPosition(EdgeRailPosition::left);
        shoot(QStringLiteral("openbox-left-popover"));
        // Dragged into the left half while "화면 오른쪽" is set.
        f.state->setEdgeRailPosition(EdgeRailPosition::right);
        settle();
        QWidget *railWindow = rail().railWindow();
        const QPoint to(360, railWindow->y() - 80);
        railWindow->move(to);
        // A window manager may carry out the move later, so the position is polled before the
        // picture.
        reach([&] { return railWindow->pos() == to; }, 5000, "rail moved");
        shoot(QStringLiteral("openbox-dragged-popover"));
        return g_failures ? 1 : 0;
    }
    {
        // Scoped so that this application is gone before the calendar scenes build theirs on a
        // manual clock.
        RailApp f;
        f.window->showMaximized();
        settle(600);
        shoot(QStringLiteral("right"));
        f.state->setEdgeRailPosition(EdgeRailPosition::left);
        shoot(QStringLiteral("left"));
        open(EdgeBarTool::memory);
        shoot(QStringLiteral("left-popover"));
        f.state->setEdgeRailPosition(EdgeRailPosition::right);
    }
    calendarStates();
    recordStates();
    memoryStates();
    settingsStates();
    return g_failures ? 1 : 0;
}
