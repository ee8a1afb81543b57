// The rail and popover windows on a real X server: placement, the window
// kinds, opening and closing popovers from the rail, fresh content at each
// opening, the light look, the pin handle and hiding.

#include "support/LoadedWait.h"
#include "RailFixtures.h"

#include "app/AppState.h"
#include "platform/X11WindowHints.h"
#include "services/EdgeRailWindowController.h"
#include "ui/FlatButton.h"
#include "ui/TalvikTheme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <cstdlib>
#include <optional>
#include <xcb/xcb.h>

using namespace RailFixtures;

// Drives the rail and its popovers through real windows: every test that needs them builds a
// RailApp on its stack, clicks tool buttons through the fixture helpers, then compares the store's
// active tool with what the shared window controller shows. The placement table is the exception
// and calls the two position functions as plain arithmetic. Changes that pass through the X server
// or the event loop are polled up to kLoadedWaitMs, while results of a click inside the process
// are checked straight after it. Two tests open an X connection of their own, to read or change
// window state that Qt does not report.
class tst_RailFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A skip in initTestCase makes Qt Test leave out all the test functions, so on another
    // platform plugin, such as offscreen, nothing here runs and nothing fails.
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
    }

    // Each row gives the inputs and both expected corners. railAt is where the rail belongs for
    // the setting and the area alone; popoverAt starts from railRect, the place where the rail
    // really is. The two can differ once the rail has been dragged, so a row may expect railAt far
    // from its own railRect.
    void placement_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("hasRail");
        QTest::addColumn<QRect>("railRect");
        QTest::addColumn<QPoint>("railAt");
        QTest::addColumn<QSize>("popoverSize");
        QTest::addColumn<QPoint>("popoverAt");
        const QRect area(0, 24, 1440, 876);
        const int right = int(EdgeRailPosition::right), left = int(EdgeRailPosition::left);
        // Rail: x = 1440 - 54 - 10 = 1376 and y = 24 + (876 - 396) / 2 = 264. Popover: 12 px
        // beside the rail, so x = 1376 - 12 - 356 = 1008, and centred on the rail's middle, 264 +
        // 198 = 462, so y = 462 - 250 = 212.
        QTest::newRow("right edge, centred") << right << area << true << QRect(1376, 264, 54, 396) << QPoint(1376, 264)
                                             << QSize(356, 500) << QPoint(1376 - 356 - 12, 264 + 198 - 250);
        QTest::newRow("left edge") << left << area << true << QRect(10, 264, 54, 396) << QPoint(10, 264)
                                   << QSize(490, 500) << QPoint(10 + 54 + 12, 212);
        // The area's origin has to enter both axes: x = 100 + 800 - 54 - 10 = 836 and y = 50 +
        // (600 - 396) / 2 = 152. The popover follows at x = 468, y = 152 + 198 - 250 = 100.
        QTest::newRow("work area with an offset") << right << QRect(100, 50, 800, 600) << true
                                                  << QRect(836, 152, 54, 396) << QPoint(836, 152) << QSize(356, 500)
                                                  << QPoint(836 - 368, 100);
        // Centring on the rail would give y = 30 + 198 - 250 = -22, above the area. The popover is
        // held 16 px below the area's top instead, at y = 40.
        QTest::newRow("rail dragged near the top") << right << area << true << QRect(1376, 30, 54, 396)
                                                   << QPoint(1376, 264) << QSize(356, 500) << QPoint(1008, 24 + 16);
        // Centred, the top would be 800 + 198 - 250 = 748 and the popover would end at 1248. The
        // area ends at 900, so the lowest top allowed is 900 - 500 - 16 = 384.
        QTest::newRow("rail dragged near the bottom") << left << area << true << QRect(10, 800, 54, 396)
                                                      << QPoint(10, 264) << QSize(356, 500)
                                                      << QPoint(76, 24 + 876 - 500 - 16);
        // A 500 px popover with 16 px above and below needs 532 px. With 520 both margins cannot
        // hold: the top limit asks for y = 16, the bottom one for y = 4. The bottom limit wins,
        // which still keeps the whole popover inside the area.
        QTest::newRow("work area lower than 532 px") << right << QRect(0, 0, 1440, 520) << true
                                                     << QRect(1376, 62, 54, 396) << QPoint(1376, 62) << QSize(356, 500)
                                                     << QPoint(1008, 520 - 500 - 16);
        // With no rail rectangle the popover goes where it would stand beside a rail docked at the
        // right edge: x = 1376 - 12 - 356 = 1008, y = 24 + 438 - 250 = 212, the same point as in
        // the first row.
        QTest::newRow("no rail") << right << area << false << QRect() << QPoint(1376, 264) << QSize(356, 500)
                                 << QPoint(1440 - 64 - 356 - 12, 24 + 438 - 190 + 190 - 250);
        // Where the rail is counts, not the setting: the side with room.
        QTest::newRow("set right, dragged into the left half")
            << right << area << true << QRect(200, 264, 54, 396) << QPoint(1376, 264) << QSize(356, 500)
            << QPoint(200 + 54 + 12, 212);
        // To the right the popover would end at 1100 + 54 + 12 + 490 = 1656, past 1440. To the
        // left it starts at 598 and fits, although the setting says left edge.
        QTest::newRow("set left, dragged into the right half")
            << left << area << true << QRect(1100, 264, 54, 396) << QPoint(10, 264) << QSize(490, 500)
            << QPoint(1100 - 490 - 12, 212);
        // Left of the rail x would be 280 - 12 - 490 = -222, and right of it the popover would end
        // at 836 in an area 600 wide. It is moved to the area's left edge, x = 0, and so covers
        // the rail.
        QTest::newRow("room on neither side: inside the area")
            << right << QRect(0, 0, 600, 900) << true << QRect(280, 200, 54, 396) << QPoint(536, 252)
            << QSize(490, 500) << QPoint(0, 148);
        // The rail starts 10 px outside the area, yet the popover is still measured from the rail
        // itself: 90 + 54 + 12 = 156, ending at 512, well before the area's end at 700.
        QTest::newRow("rail partly left of the area")
            << left << QRect(100, 0, 600, 900) << true << QRect(90, 200, 54, 396) << QPoint(110, 252)
            << QSize(356, 500) << QPoint(90 + 54 + 12, 148);
    }
    void placement()
    {
        QFETCH(int, position);
        QFETCH(QRect, area);
        QFETCH(bool, hasRail);
        QFETCH(QRect, railRect);
        QFETCH(QPoint, railAt);
        QFETCH(QSize, popoverSize);
        QFETCH(QPoint, popoverAt);
        const auto pos = EdgeRailPosition(position);
        QCOMPARE(EdgeRailWindows::positionBar(pos, area), railAt);
        // An empty optional stands for "no rail". Passing the row's null QRect instead would look
        // like a rail at the origin.
        std::optional<QRect> r;
        if (hasRail)
            r = railRect;
        const QPoint at = EdgeRailWindows::positionPopover(r, area, popoverSize);
        QCOMPARE(at, popoverAt);
        // Holds for every row, the low area and the narrow one included: whatever gives way,
        // margin or side, no part of the popover may leave the work area.
        QVERIFY(area.contains(QRect(at, popoverSize)));
    }

    // Checks the flags Qt was given, then what reached the X server, then size, shape and place.
    // The rail must float above other windows without taking the keyboard from them, hence a tool
    // window that refuses the focus.
    void railWindowKindAndPlace()
    {
        RailApp f;
        QWidget *railWindow = rail().railWindow();
        QVERIFY(railWindow);
        QTRY_VERIFY_WITH_TIMEOUT(railWindow->isVisible(), kLoadedWaitMs);
        const Qt::WindowFlags flags = railWindow->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
        // Mapped with a user time of its own, not 0: a window manager that
        // prevents focus stealing takes 0 for a window refused the focus and
        // marks it as demanding attention.
        if (X11WindowHints::available()) {
            xcb_connection_t *c = xcb_connect(nullptr, nullptr);
            // Set up before the error check because xcb_connect returns an object even on failure,
            // and that too has to be disconnected. The guard also covers the early returns hidden
            // in QVERIFY.
            auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
            QVERIFY(!xcb_connection_has_error(c));
            // The second argument 0 lets the server create a name it does not know yet, so
            // XCB_ATOM_NONE comes back only if the request fails. The reply is malloc'ed by xcb
            // and must be freed by the caller.
            const auto atom = [c](const char *name) {
                xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
                const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
                std::free(r);
                return a;
            };
            // Reads one 32-bit item. A property that is not set answers with format 0, and one of
            // another type brings no value, so both give nullopt rather than a 0 that could be
            // taken for a real user time.
            const auto value = [c](xcb_window_t w, xcb_atom_t property, xcb_atom_t type) -> std::optional<uint32_t> {
                xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr);
                std::optional<uint32_t> v;
                if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
                    v = *static_cast<const uint32_t *>(xcb_get_property_value(r));
                std::free(r);
                return v;
            };
            // Kept on a window of its own where the window manager asks so.
            xcb_window_t timeWindow = xcb_window_t(railWindow->winId());
            if (const auto other = value(timeWindow, atom("_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW))
                timeWindow = *other;
            const std::optional<uint32_t> userTime = value(timeWindow, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL);
            QVERIFY(userTime.has_value());
            QVERIFY(*userTime != 0);
        }
        // Otherwise the rail would count among the windows whose closing decides whether the
        // application quits.
        QVERIFY(!railWindow->testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(railWindow->size(), QSize(54, 396));
        // Without a compositing manager (Xvfb) the corners are cut away.
        if (!X11WindowHints::compositingManagerRunning()) {
            // (0, 0) and (53, 395) are the first and last pixels of the 54 x 396 window, so the
            // mask must leave both out, while the middle at (27, 198) stays in.
            QVERIFY(!railWindow->mask().contains(QPoint(0, 0)));
            QVERIFY(!railWindow->mask().contains(QPoint(53, 395)));
            QVERIFY(railWindow->mask().contains(QPoint(27, 198)));
        }
        QVERIFY(TalvikMacApp::isPanel(railWindow));
        QCOMPARE(railWindow->pos(), EdgeRailWindows::positionBar(EdgeRailPosition::right, EdgeRailWindows::workArea()));
        // Made once: placing again keeps the same windows.
        QWidget *before = railWindow;
        f.state->setEdgeRailPosition(EdgeRailPosition::left);
        QCOMPARE(rail().railWindow(), before);
        QCOMPARE(railWindow->pos(), EdgeRailWindows::positionBar(EdgeRailPosition::left, EdgeRailWindows::workArea()));
    }

    // Follows one popover window through opening, a change of tool and both ways of closing. The
    // window pointer stays the same throughout; only its size, place and content change.
    void toolButtonsOpenAndClosePopovers()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QCOMPARE(f.store()->activeTool(), std::optional(EdgeBarTool::calendar));
        QWidget *popover = rail().popoverWindow();
        QVERIFY(popover);
        QTRY_VERIFY_WITH_TIMEOUT(popover->isVisible(), kLoadedWaitMs);
        QCOMPARE(popover->size(), QSize(356, 500));
        QVERIFY(!(popover->windowFlags() & Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(popover->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        const QRect railRect = rail().railWindow()->geometry();
        QCOMPARE(popover->x(), railRect.x() - 356 - 12);
        QCOMPARE(rail().popoverView()->tool(), EdgeBarTool::calendar);
        // The click landed on a rail that refuses the focus, so the popover has to be activated on
        // its own account. The window manager decides when, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(popover->isActiveWindow(), kLoadedWaitMs);

        // Another tool replaces the content in the same window, wider.
        QVERIFY(clickTool(EdgeBarTool::notes));
        QCOMPARE(rail().popoverWindow(), popover);
        QCOMPARE(popover->size(), QSize(490, 500));
        QCOMPARE(popover->x(), railRect.x() - 490 - 12);
        QCOMPARE(rail().popoverView()->tool(), EdgeBarTool::notes);

        // The open tool's button closes it.
        QVERIFY(clickTool(EdgeBarTool::notes));
        QVERIFY(!popover->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);

        // The close button does the same.
        QVERIFY(clickTool(EdgeBarTool::memory));
        QVERIFY(popover->isVisible());
        // Created after the popover is open, so it counts the closing alone. One signal means the
        // button clears the tool once, with no second change from hiding the window.
        QSignalSpy closed(f.store(), &BarToolsStore::activeToolChanged);
        QTest::mouseClick(rail().popoverView()->closeButton(), Qt::LeftButton);
        QVERIFY(!popover->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        QCOMPARE(closed.count(), 1);
    }

    // A window manager took the open popover off the screen (unmapped it
    // and marked it iconic, as KWin does with an inactive application's tool
    // windows, or a user minimising it): the tool's button shows it again at
    // one click instead of closing what cannot be seen.
    void toolButtonShowsAPopoverTakenOffTheScreen()
    {
        if (!X11WindowHints::available())
            QSKIP("needs X11");
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::notes));
        QWidget *popover = rail().popoverWindow();
        QTRY_VERIFY_WITH_TIMEOUT(popover && popover->isVisible(), kLoadedWaitMs);

        // The window manager's doing, from a client of its own.
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_window_t w = xcb_window_t(popover->winId());
        // Asks the server for the state and not Qt, since the two are meant to disagree further
        // down. -1 stands for a failed request and equals none of the XCB_MAP_STATE values.
        const auto mapState = [c, w] {
            xcb_get_window_attributes_reply_t *r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const int state = r ? r->map_state : -1;
            std::free(r);
            return state;
        };
        QTRY_COMPARE_WITH_TIMEOUT(mapState(), int(XCB_MAP_STATE_VIEWABLE), kLoadedWaitMs);
        xcb_intern_atom_reply_t *a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
        QVERIFY(a);
        const xcb_atom_t wmState = a->atom;
        std::free(a);
        const uint32_t iconic[2] = {3, XCB_WINDOW_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmState, wmState, 32, 2, iconic);
        xcb_unmap_window(c, w);
        // xcb only queues requests. Without the flush the property change and the unmapping could
        // stay in the buffer while the test waits for their effect.
        xcb_flush(c);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(), int(XCB_MAP_STATE_UNMAPPED), kLoadedWaitMs);
        // The precondition of the whole case: Qt still takes the popover for visible, so a button
        // that trusted isVisible() alone would close it.
        QVERIFY(popover->isVisible());

        QVERIFY(clickTool(EdgeBarTool::notes));
        QCOMPARE(f.store()->activeTool(), std::optional(EdgeBarTool::notes));
        QVERIFY(popover->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(), int(XCB_MAP_STATE_VIEWABLE), kLoadedWaitMs);
        // On the screen again: the next click closes it.
        QVERIFY(clickTool(EdgeBarTool::notes));
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        QVERIFY(!popover->isVisible());
    }

    void reopenedPopoverIsNew_data()
    {
        QTest::addColumn<int>("tool");
        for (EdgeBarTool t : allCases<EdgeBarTool>())
            QTest::newRow(qPrintable(rawValue(t))) << int(t);
    }
    // Three clicks: open, close, open again. The second opening must build a new frame, so text or
    // a tab left over from the first cannot show up again.
    void reopenedPopoverIsNew()
    {
        QFETCH(int, tool);
        const auto t = EdgeBarTool(tool);
        RailApp f;
        QVERIFY(clickTool(t));
        // A QPointer turns null when the view is deleted. A raw pointer would dangle, and a new
        // view at the same address could be mistaken for the old one.
        QPointer<EdgeBarPopoverView> first = rail().popoverView();
        QVERIFY(first);
        QCOMPARE(rail().popoverWindow()->width(), EdgeBarTools::isWidePopover(t) ? 490 : 356);
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("popover.title"))->text(), EdgeBarTools::title(t));
        QVERIFY(clickTool(t));
        QVERIFY(clickTool(t));
        QVERIFY(rail().popoverView() != first.data());
        QTRY_VERIFY_WITH_TIMEOUT(!first, kLoadedWaitMs); // the old frame and its content are gone
    }

    void keyboardFocusAndEscape()
    {
        RailApp f;
        // A popover with a text field starts with the focus in it.
        QVERIFY(clickTool(EdgeBarTool::memory));
        // Focus arrives only once the window manager has activated the popover, so it is polled.
        // Keys sent before that would have no focus widget to go to.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), kLoadedWaitMs);
        QCOMPARE(QApplication::focusWidget()->window(), rail().popoverWindow());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!rail().popoverWindow()->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        // Without one, the frame holds the focus and Tab reaches the close button.
        QVERIFY(clickTool(EdgeBarTool::settings));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), rail().popoverView(), kLoadedWaitMs);
        QTest::keyClick(rail().popoverView(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rail().popoverView()->closeButton());
        QTest::keyClick(rail().popoverView()->closeButton(), Qt::Key_Space);
        QVERIFY(!rail().popoverWindow()->isVisible());
    }

    // Gives the application dark colours before any window exists, then reads a painted pixel as
    // well as a palette, because either could be light while the other is not.
    void lightOnADarkDesktop()
    {
        const QPalette saved = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::memory));
        EdgeBarPopoverView *view = rail().popoverView();
        QVERIFY(QTest::qWaitForWindowExposed(rail().popoverWindow()));
        const QImage img = view->grab().toImage();
        // Halfway across and 30 px above the bottom edge, where the popover's plain background is
        // expected.
        QCOMPARE(QColor(img.pixel(img.width() / 2, img.height() - 30)), TalvikTheme::canvasBg);
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("popover.title"))->palette().color(QPalette::WindowText),
                 TalvikTheme::ink);
        // The palette belongs to the whole application, so the saved one is put back for the tests
        // that follow.
        QApplication::setPalette(saved);
    }

    // Hidden with a popover open, the rail shows no tool as open when it
    // comes back, and one click opens that tool's popover.
    void hiddenHidesBothAndClearsTheTool()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::calendar));
        f.state->setEdgeRailPosition(EdgeRailPosition::hidden);
        QVERIFY(!rail().railWindow()->isVisible());
        QVERIFY(!rail().popoverWindow()->isVisible());
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        f.state->setEdgeRailPosition(EdgeRailPosition::right);
        QVERIFY(rail().railWindow()->isVisible());
        QVERIFY(!rail().popoverWindow()->isVisible());
        // The button keeps its own active look, so it is checked apart from the store: one still
        // lit would show a tool as open with no popover beside it.
        QVERIFY(!rail().railView()->button(EdgeBarTool::calendar)->isActive());
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QCOMPARE(f.store()->activeTool(), std::optional(EdgeBarTool::calendar));
        QVERIFY(rail().popoverWindow()->isVisible());
        QCOMPARE(rail().popoverView()->tool(), EdgeBarTool::calendar);
    }

    // The store starts out pinned. Each click has to change three things together: the stored
    // flag, the toast and the handle's help text, which names the state and what a click does
    // next.
    void pinHandleFlipsAndToasts()
    {
        RailApp f;
        RailPinHandle *pin = rail().railView()->pinHandle();
        QVERIFY(f.store()->barPinned());
        QCOMPARE(pin->toolTip(), QStringLiteral("막대 고정됨 (클릭하여 해제)"));
        QTest::mouseClick(pin, Qt::LeftButton);
        QVERIFY(!f.store()->barPinned());
        QCOMPARE(f.state->toastMessage(), std::optional(QStringLiteral("막대를 자동 숨김으로 전환했습니다.")));
        QCOMPARE(pin->toolTip(), QStringLiteral("클릭하여 고정"));
        QTest::mouseClick(pin, Qt::LeftButton);
        QVERIFY(f.store()->barPinned());
        QCOMPARE(f.state->toastMessage(), std::optional(QStringLiteral("막대를 고정했습니다.")));
    }

    // The rail never becomes the active window; its buttons' help texts
    // still show on hover, with the main window (or none) in front.
    void toolHelpTextShowsOnHover_data()
    {
        QTest::addColumn<int>("tool");
        QTest::newRow("calendar") << int(EdgeBarTool::calendar);
        QTest::newRow("notes") << int(EdgeBarTool::notes);
        QTest::newRow("settings") << int(EdgeBarTool::settings);
    }
    void toolHelpTextShowsOnHover()
    {
        QFETCH(int, tool);
        RailApp f;
        QTRY_VERIFY_WITH_TIMEOUT(rail().railWindow()->isVisible(), kLoadedWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(rail().railWindow()));
        QVERIFY(QApplication::activeWindow() != rail().railWindow());
        RailToolButton *b = rail().railView()->button(EdgeBarTool(tool));
        QVERIFY(b);
        QTest::mouseMove(b, QPoint(5, 5));
        // The pointer's arrival reaches the rail through the X server; on a
        // busy machine the first moves can come before the rail hears them,
        // so move again (slower than the help text's delay) until it shows.
        for (int i = 0; i < 10 && !QToolTip::isVisible(); ++i) {
            // i % 2 shifts the target by one pixel each time, so no move repeats the point before
            // it. Ten rounds of at most 1.5 s bound the wait to about 15 s.
            QTest::mouseMove(b, b->rect().center() + QPoint(i % 2, 1));
            QTest::qWaitFor([] { return QToolTip::isVisible(); }, 1500);
        }
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), EdgeBarTools::title(EdgeBarTool(tool)));
        // Takes the help text down and the pointer off the button, so that the next row does not
        // start with this one's text showing.
        QToolTip::hideText();
        QTest::mouseMove(rail().railView(), QPoint(1, 1));
    }

    // Compares order as well as content: the buttons must stand in the order of enabledTools(). A
    // tool switched off has no button at all, so button() returns null for it.
    void railFollowsTheToolList()
    {
        RailApp f;
        QCOMPARE(rail().railView()->toolButtons().size(), 8);
        f.store()->toggleToolVisibility(EdgeBarTool::calendar);
        QList<EdgeBarTool> shown;
        for (RailToolButton *b : rail().railView()->toolButtons())
            shown.append(b->tool());
        QCOMPARE(shown, f.store()->enabledTools());
        QVERIFY(!rail().railView()->button(EdgeBarTool::calendar));
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in this .cpp and not in a header.
QTEST_MAIN(tst_RailFrame)
#include "tst_rail_frame.moc"
