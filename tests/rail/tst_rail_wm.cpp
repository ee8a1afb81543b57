// The rail under a real window manager: an X server and openbox of this
// test's own (stopped by their process ids at the end), inspected from the
// outside with xprop, xwininfo, xdotool and wmctrl as a desktop sees it.

#include "support/TestSupport.h"
#include "support/XDesktop.h"

#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/LiveTranslatePanelController.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace XDesktop;

namespace {

pid_t g_xserver = 0;
pid_t g_openbox = 0;

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return pid;
}

void stop(pid_t &pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

// Starts an X server of its own on a free display and openbox on it.
bool startDesktop()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return false;
    for (int n = 400 + int(::getpid() % 300), tries = 0; tries < 50; ++n, ++tries) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        const std::string display = ":" + std::to_string(n);
        g_xserver = spawn({"Xvfb", display, "-screen", "0", "1440x900x24", "-nolisten", "tcp"});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        for (int i = 0; i < kLoadedWaitMs / 50 && !QFile::exists(socket); ++i)
            ::usleep(50000);
        if (!QFile::exists(socket)) {
            stop(g_xserver);
            continue;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        g_openbox = spawn({"openbox", "--sm-disable"});
        return g_openbox > 0;
    }
    return false;
}

// What a pager reads of a window: on every desktop, above the others, out of
// the task bar and pager. Empty when all of it holds, else the properties.
// The sticky state counts where the window manager keeps it (it says so in
// _NET_SUPPORTED); openbox does not, and keeps stickiness as the desktop
// number 0xFFFFFFFF alone.
QString everyDesktopHintsMissing(QWidget *w)
{
    const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(w), QStringLiteral("_NET_WM_DESKTOP"),
                                                       QStringLiteral("_NET_WM_STATE")});
    QStringList states = {QStringLiteral("_NET_WM_STATE_ABOVE"), QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"),
                          QStringLiteral("_NET_WM_STATE_SKIP_PAGER")};
    static const bool wmKeepsSticky =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")})
            .contains(QStringLiteral("_NET_WM_STATE_STICKY"));
    if (wmKeepsSticky)
        states << QStringLiteral("_NET_WM_STATE_STICKY");
    bool ok = props.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
    for (const QString &state : std::as_const(states))
        ok = ok && props.contains(state);
    return ok ? QString() : props;
}

void switchDesktop(int n)
{
    run(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QString::number(n)});
    QTRY_VERIFY_WITH_TIMEOUT(
        run(QStringLiteral("wmctrl"), {QStringLiteral("-d")}).contains(QStringLiteral("%1  * DG").arg(n)),
        kLoadedWaitMs);
}

// Drags the rail by its background (below the buttons) by `by`, in steps,
// and lets go only once the window manager has moved the rail all the way:
// on a loaded machine it applies the pointer's motion late, and a release
// before the last motion is applied ends the drag short. Then waits until
// the rail rests at its place and the application has seen it there.
void dragRail(QWidget *railWindow, QPoint by)
{
    const QPoint from = screenPosition(railWindow);
    const QPoint grip = railWindow->mapToGlobal(QPoint(27, 392));
    auto release = qScopeGuard([] { xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}); });
    QVERIFY2(pressAt(grip), "the application never saw the press on the rail");
    for (int step = 1; step <= 5; ++step)
        xdotool({QStringLiteral("mousemove"), QString::number(grip.x() + by.x() * step / 5),
                 QString::number(grip.y() + by.y() * step / 5)});
    QVERIFY2(nudgeUntil(grip + by, [&] { return screenPosition(railWindow) == from + by; }),
        qPrintable(QStringLiteral("the rail is at %1,%2, not at %3,%4")
                       .arg(screenPosition(railWindow).x())
                       .arg(screenPosition(railWindow).y())
                       .arg((from + by).x())
                       .arg((from + by).y())));
    release.dismiss();
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    Place last;
    QVERIFY2(QTest::qWaitFor([&] { return resting(railWindow, last) && last.rect.topLeft() == from + by; }, kLoadedWaitMs),
        qPrintable(describe(QStringLiteral("the rail rests at"), last.rect)));
    QTRY_COMPARE_WITH_TIMEOUT(railWindow->pos(), from + by, kLoadedWaitMs);
}

struct Running {
    std::unique_ptr<AppState> state;
    std::unique_ptr<TalvikMacApp> app;
    MainWindow *window = nullptr;
    Running()
    {
        state = std::make_unique<AppState>();
        app = std::make_unique<TalvikMacApp>(state.get(), TalvikMacApp::Options{false, false});
        window = app->openMainWindow();
    }
    ~Running()
    {
        EdgeRailWindows::shared().syncPopover(std::nullopt, state.get());
        app.reset();
        state.reset();
    }
};

} // namespace

class tst_RailWm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (g_openbox <= 0)
            QSKIP("needs Xvfb and openbox (scripts/packages.sh --tests)");
        for (const char *tool : {"xprop", "xwininfo", "xdotool", "wmctrl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("needs %1").arg(QString::fromLatin1(tool))));
        }
        // The window manager is up once it names itself on the root window.
        QTRY_VERIFY_WITH_TIMEOUT(
            run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).contains(QStringLiteral("Openbox")), kLoadedWaitMs);
    }

    void railOnADesktop()
    {
        TempHome home;
        auto r = std::make_unique<Running>();
        QVERIFY(QTest::qWaitForWindowExposed(r->window));
        QWidget *railWindow = EdgeRailWindows::shared().railWindow();
        QVERIFY(railWindow);
        QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);

        // On every desktop, out of the task bar and pager (openbox keeps
        // stickiness in the desktop number and drops the STICKY state).
        const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(railWindow),
                                                           QStringLiteral("_NET_WM_DESKTOP"), QStringLiteral("_NET_WM_STATE")});
        QVERIFY2(props.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295")), qPrintable(props));
        QVERIFY2(props.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")), qPrintable(props));
        QVERIFY2(props.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")), qPrintable(props));

        // 10 px inside the right edge of the work area, centred.
        const QRect area = workArea();
        QVERIFY(area.isValid());
        const QPoint right(area.x() + area.width() - 54 - 10, area.y() + (area.height() - 396) / 2);
        QTRY_COMPARE_WITH_TIMEOUT(screenPosition(railWindow), right, kLoadedWaitMs);

        // Another desktop: still shown.
        run(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(
            run(QStringLiteral("wmctrl"), {QStringLiteral("-d")}).contains(QStringLiteral("1  * DG")), kLoadedWaitMs);
        QVERIFY(viewable(railWindow));
        QVERIFY(!viewable(r->window));
        run(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QStringLiteral("0")});
        QTRY_VERIFY_WITH_TIMEOUT(viewable(r->window), kLoadedWaitMs);

        // Above the raised main window.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), hexId(r->window)});
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), qulonglong(r->window->winId()), kLoadedWaitMs);
        const QList<qulonglong> order = stacking();
        QVERIFY(order.indexOf(railWindow->winId()) > order.indexOf(r->window->winId()));

        // A pin click leaves the active window as it was.
        const bool pinned = r->state->barTools()->barPinned();
        RailPinHandle *pin = EdgeRailWindows::shared().railView()->pinHandle();
        clickAt(pin, pin->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(r->state->barTools()->barPinned(), !pinned, kLoadedWaitMs);
        QTest::qWait(300);
        QCOMPARE(activeWindow(), qulonglong(r->window->winId()));

        // A popover takes the focus.
        RailToolButton *calendar = EdgeRailWindows::shared().railView()->button(EdgeBarTool::calendar);
        clickAt(calendar, calendar->rect().center());
        QWidget *popover = EdgeRailWindows::shared().popoverWindow();
        QTRY_VERIFY_WITH_TIMEOUT(popover && viewable(popover), kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), qulonglong(popover->winId()), kLoadedWaitMs);
        QCOMPARE(screenPosition(popover).x(), right.x() - 356 - 12);
        clickAt(calendar, calendar->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(popover), kLoadedWaitMs);

        // Dragged by its background, then back at the edge when a new main
        // window shows.
        const QPoint grip = railWindow->mapToGlobal(QPoint(27, 392));
        auto release = qScopeGuard([] { xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}); });
        QVERIFY2(pressAt(grip), "the application never saw the press on the rail");
        for (int step = 1; step <= 5; ++step)
            xdotool({QStringLiteral("mousemove"), QString::number(grip.x() - 60 * step), QString::number(grip.y() - 20 * step)});
        QVERIFY2(nudgeUntil(grip - QPoint(300, 100), [&] { return screenPosition(railWindow).x() < right.x() - 100; }),
            "the rail did not follow the drag");
        release.dismiss();
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // The window manager moves it step by step (and may fold the last
        // steps into one): wait until it rests, so no late step lands after
        // the new window's placement.
        QTRY_VERIFY_WITH_TIMEOUT(screenPosition(railWindow).x() < right.x() - 100, kLoadedWaitMs);
        QPoint dragged;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QPoint now = screenPosition(railWindow);
                return std::exchange(dragged, now) == now;
            }(),
            kLoadedWaitMs);
        MainWindow *second = r->app->openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QTRY_COMPARE_WITH_TIMEOUT(screenPosition(railWindow), right, kLoadedWaitMs);

        // "화면 왼쪽": at once, and after a restart.
        r->state->setEdgeRailPosition(EdgeRailPosition::left);
        const QPoint left(area.x() + 10, right.y());
        QTRY_COMPARE_WITH_TIMEOUT(screenPosition(railWindow), left, kLoadedWaitMs);
        r.reset();
        r = std::make_unique<Running>();
        QVERIFY(QTest::qWaitForWindowExposed(r->window));
        railWindow = EdgeRailWindows::shared().railWindow();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(screenPosition(railWindow), left, kLoadedWaitMs);

        // "숨김" hides the rail and its popover.
        calendar = EdgeRailWindows::shared().railView()->button(EdgeBarTool::calendar);
        clickAt(calendar, calendar->rect().center());
        popover = EdgeRailWindows::shared().popoverWindow();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(popover), kLoadedWaitMs);
        r->state->setEdgeRailPosition(EdgeRailPosition::hidden);
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(railWindow), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(popover), kLoadedWaitMs);
    }

    // Each showing of a floating panel (by its hotkey) is on every desktop,
    // above, out of the task bar and pager: the window manager forgets all of
    // it when the panel is hidden.
    void panelsOnEveryDesktopAtEachShowing_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("live");
        QTest::newRow("live panel") << "super+alt+t" << true;
        QTest::newRow("context panel") << "super+shift+g" << false;
    }
    void panelsOnEveryDesktopAtEachShowing()
    {
        QFETCH(QString, keys);
        QFETCH(bool, live);
        TempHome home;
        Running r;
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        FloatingPanelController &c = live ? static_cast<FloatingPanelController &>(LiveTranslatePanelController::shared())
                                          : GlobalContextPanelController::shared();
        auto back = qScopeGuard([&c] {
            switchDesktop(0);
            if (c.isVisible())
                c.panel()->hide();
        });
        for (int showing = 1; showing <= 3; ++showing) {
            xdotool({QStringLiteral("key"), keys});
            QTRY_VERIFY_WITH_TIMEOUT(c.panel() && viewable(c.panel()), kLoadedWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(everyDesktopHintsMissing(c.panel()).isEmpty(),
                qPrintable(QStringLiteral("showing %1: %2").arg(showing).arg(everyDesktopHintsMissing(c.panel()))),
                kLoadedWaitMs);
            // Shown on another desktop too.
            switchDesktop(1);
            QVERIFY(viewable(c.panel()));
            switchDesktop(0);
            xdotool({QStringLiteral("key"), keys});
            QTRY_VERIFY_WITH_TIMEOUT(!viewable(c.panel()), kLoadedWaitMs);
            QVERIFY(!c.isVisible());
        }
        // Shown there at the first press on another desktop, and still there
        // when the user goes back.
        switchDesktop(2);
        xdotool({QStringLiteral("key"), keys});
        QTRY_VERIFY_WITH_TIMEOUT(viewable(c.panel()), kLoadedWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(everyDesktopHintsMissing(c.panel()).isEmpty(),
            qPrintable(everyDesktopHintsMissing(c.panel())), kLoadedWaitMs);
        switchDesktop(0);
        QVERIFY(viewable(c.panel()));
    }

    // The rail likewise, hidden and shown again by its position setting.
    void railOnEveryDesktopAtEachShowing()
    {
        TempHome home;
        Running r;
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QWidget *railWindow = EdgeRailWindows::shared().railWindow();
        auto back = qScopeGuard([] { switchDesktop(0); });
        for (int showing = 1; showing <= 3; ++showing) {
            QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(everyDesktopHintsMissing(railWindow).isEmpty(),
                qPrintable(QStringLiteral("showing %1: %2").arg(showing).arg(everyDesktopHintsMissing(railWindow))),
                kLoadedWaitMs);
            r.state->setEdgeRailPosition(EdgeRailPosition::hidden);
            QTRY_VERIFY_WITH_TIMEOUT(!viewable(railWindow), kLoadedWaitMs);
            r.state->setEdgeRailPosition(showing % 2 ? EdgeRailPosition::left : EdgeRailPosition::right);
        }
        QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);
        r.state->setEdgeRailPosition(EdgeRailPosition::hidden);
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(railWindow), kLoadedWaitMs);
        switchDesktop(2);
        r.state->setEdgeRailPosition(EdgeRailPosition::right);
        QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(everyDesktopHintsMissing(railWindow).isEmpty(),
            qPrintable(everyDesktopHintsMissing(railWindow)), kLoadedWaitMs);
        switchDesktop(0);
        QVERIFY(viewable(railWindow));
    }

    // Popovers open beside the rail where it is, inside the work area, and
    // go along when the rail moves.
    void popoversFollowTheRail()
    {
        TempHome home;
        Running r;
        QVERIFY(QTest::qWaitForWindowExposed(r.window));
        QCOMPARE(r.state->edgeRailPosition(), EdgeRailPosition::right);
        QWidget *railWindow = EdgeRailWindows::shared().railWindow();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(railWindow), kLoadedWaitMs);
        const QRect area = workArea();
        QVERIFY(area.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(
            screenPosition(railWindow), EdgeRailWindows::positionBar(EdgeRailPosition::right, area), kLoadedWaitMs);

        // Into the left half, the setting still on the right.
        dragRail(railWindow, QPoint(-1100, -40));
        QVERIFY(screenPosition(railWindow).x() < area.center().x());
        EdgeBarRailView *view = EdgeRailWindows::shared().railView();
        for (EdgeBarTool tool : r.state->barTools()->enabledTools()) {
            RailToolButton *b = view->button(tool);
            clickAt(b, b->rect().center());
            QWidget *popover = EdgeRailWindows::shared().popoverWindow();
            QTRY_VERIFY_WITH_TIMEOUT(
                popover && viewable(popover) && EdgeRailWindows::shared().popoverView()->tool() == tool, kLoadedWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(screenPosition(popover), popover->pos(), kLoadedWaitMs);
            const QRect at = screenGeometry(popover);
            QVERIFY2(area.contains(at), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(rawValue(tool)).arg(at.x())
                                                       .arg(at.y()).arg(at.width()).arg(at.height())));
            QVERIFY(!at.intersects(screenGeometry(railWindow)));
            // Each showing of the popover is on every desktop as well.
            QTRY_VERIFY2_WITH_TIMEOUT(everyDesktopHintsMissing(popover).isEmpty(),
                qPrintable(everyDesktopHintsMissing(popover)), kLoadedWaitMs);
            clickAt(b, b->rect().center());
            QTRY_VERIFY_WITH_TIMEOUT(!viewable(popover), kLoadedWaitMs);
        }

        // Dragged with a popover open: the popover goes along.
        RailToolButton *memory = view->button(EdgeBarTool::memory);
        clickAt(memory, memory->rect().center());
        QWidget *popover = EdgeRailWindows::shared().popoverWindow();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(popover), kLoadedWaitMs);
        const QPoint besideBefore = screenPosition(popover) - screenPosition(railWindow);
        dragRail(railWindow, QPoint(80, 60));
        QTRY_COMPARE_WITH_TIMEOUT(screenPosition(popover) - screenPosition(railWindow), besideBefore, kLoadedWaitMs);
        QVERIFY(area.contains(screenGeometry(popover)));

        // "화면 오른쪽" chosen again: the rail goes back to the right edge and
        // the popover to its left; "화면 왼쪽": to the rail's right.
        for (EdgeRailPosition position : {EdgeRailPosition::right, EdgeRailPosition::left}) {
            r.state->setEdgeRailPosition(position);
            QTRY_COMPARE_WITH_TIMEOUT(
                screenPosition(railWindow), EdgeRailWindows::positionBar(position, area), kLoadedWaitMs);
            QVERIFY(viewable(popover));
            const QRect rail = screenGeometry(railWindow);
            QTRY_COMPARE_WITH_TIMEOUT(screenPosition(popover).x(),
                position == EdgeRailPosition::right ? rail.x() - popover->width() - 12 : rail.right() + 1 + 12,
                kLoadedWaitMs);
            QVERIFY(area.contains(screenGeometry(popover)));
        }
    }
};

int main(int argc, char **argv)
{
    const bool up = startDesktop();
    int rc = 0;
    {
        QApplication app(argc, argv);
        if (!up)
            g_openbox = 0;
        tst_RailWm test;
        rc = QTest::qExec(&test, argc, argv);
    }
    stop(g_openbox);
    stop(g_xserver);
    return rc;
}

#include "tst_rail_wm.moc"
