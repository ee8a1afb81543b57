#pragma once

#include "core/Enums.h"
#include "services/BarToolsStore.h"
#include "ui/rail/EdgeBarPopoverView.h"
#include "ui/rail/EdgeBarRailView.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class AppState;
class QTimer;
class QWidget;

// The widget half of the screen-edge rail: the rail window with its tool
// buttons and the popover window beside it. Each window is made once and then
// only shown, hidden, resized and given new content. Both are frameless tool
// windows above the others on every desktop; the rail never takes the focus,
// the popover does so its fields take keys. The popover sits beside the rail
// wherever the rail is and moves with it; whenever it is hidden, the store's
// active tool is cleared, so the rail never marks a tool whose popover is not
// on screen. A rail the user drops is kept inside the work area, and when the
// screen or its work area changes, a rail at its edge goes to the new edge, a
// dragged one inside the new area, the popover with it (FloatingWindows).
// Main thread only.
class EdgeRailWindows {
public:
    static EdgeRailWindows &shared();

    // Installs this half into EdgeRailWindowController::shared().applier.
    // `bringMainWindowForward` fronts a main window, creating one when none
    // is open.
    static void install(std::function<void()> bringMainWindowForward);

    void apply(EdgeRailPosition position, AppState *app);
    // Opens a fresh popover of `tool` beside the rail, or hides it for none
    // (which clears the active tool).
    void syncPopover(std::optional<EdgeBarTool> tool, AppState *app);
    // The popover's close action: clears the active tool, hides the popover.
    void closePopover(AppState *app);
    // A tool opened from a main window's menu, the keyboard's way to the
    // rail's tools: marks the tool, opens its popover with the focus in it
    // and, once the popover goes, gives the focus back to `returnTo`.
    void openFromMenu(EdgeBarTool tool, AppState *app, QWidget *returnTo);
    void bringMainWindowForward();

    EdgeRailPosition currentPosition() const { return m_position; }
    QWidget *railWindow() const { return m_rail; }
    QWidget *popoverWindow() const { return m_popover; }
    EdgeBarRailView *railView() const { return m_railView; }
    EdgeBarPopoverView *popoverView() const { return m_popoverView; }

    static constexpr QSize kRailSize{54, 396};
    static constexpr int kPopoverHeight = 500;
    static int popoverWidth(EdgeBarTool tool);

    // The work area the windows are placed in: the available area (without
    // the docks' strips, FloatingWindows::availableArea()) of the
    // active window's screen, else the primary screen's.
    static QRect workArea();
    // Placement in Qt coordinates (y grows downwards), pure. The popover
    // goes beside the rail where it is, on the side with more room.
    static QPoint positionBar(EdgeRailPosition position, const QRect &area, QSize railSize = kRailSize);
    static QPoint positionPopover(const std::optional<QRect> &rail, const QRect &area, QSize size);

private:
    EdgeRailWindows() = default;
    void ensureRail(AppState *app);
    void ensurePopover(QSize size);
    // The work area of the screen the rail is on.
    QRect railArea() const;
    // Puts the popover beside the rail as it is now, or beside `railGeometry`
    // when given (a place the rail was just sent to, which the application
    // may learn of only later or, when it believed the rail already there,
    // never).
    void placePopover(const std::optional<QRect> &railGeometry = std::nullopt);
    // After a screen or work-area change.
    void refitRail();
    // After the user let go of a dragged rail.
    void keepRailInside();

    EdgeRailPosition m_position = EdgeRailPosition::right;
    QPointer<QWidget> m_rail;
    QPointer<EdgeBarRailView> m_railView;
    QPointer<AppState> m_railApp;
    QPointer<QWidget> m_popover;
    QPointer<EdgeBarPopoverView> m_popoverView;
    QPointer<AppState> m_popoverApp;
    // The window a popover opened from a menu hands the focus back to.
    QPointer<QWidget> m_returnFocusTo;
    std::function<void()> m_bringForward;
    // Where apply() last put the rail, and whether it is still at its edge:
    // until it moves after the user pressed its background (a window manager
    // that moves it for a new screen size leaves it at its edge).
    QPoint m_edgePlacement;
    bool m_atEdge = false;
    bool m_pressed = false;
    // Runs after each move of the rail, until the pointer's buttons are up.
    QPointer<QTimer> m_dropCheck;
};
