#pragma once

#include <QPoint>
#include <QRect>

#include <functional>

class QScreen;
class QWidget;

// The floating windows (the rail, its popover and the two panels) kept where
// the user can see and reach them while the desktop changes around them:
// - whenever a window of this application maps, every shown floating window
//   is put back above the other applications (some window managers move an
//   application's tool windows back to the normal layer at that moment) and
//   on every desktop (a window manager may have moved one to a single
//   desktop); the active one goes last, so it stays on top of the others;
// - a mark of demanded attention the window manager puts on one is taken off;
// - when a screen comes or goes, or a screen or its work area changes size,
//   each shown floating window's `refit` moves it inside the new work area.
// Main thread only.
namespace FloatingWindows {

// Registers `window` for the life of the widget. `refit` is called only while
// the window is shown.
void add(QWidget *window, std::function<void()> refit);

// The screen's available area (the window manager's work area), ended along
// each edge with docks by the strips the docks reserve there, cut against
// the screen's size now: a window manager may leave its work area stale
// (xfwm4 after the screen changed size and back), or not yet have written
// it for a new size, when the screen's own edges stand in for it.
QRect availableArea(const QScreen *screen);

// The available area (availableArea()) of the screen holding the centre of
// `geometry`, else of the screen it overlaps most, else of the primary
// screen; an empty rectangle without screens.
QRect workAreaFor(const QRect &geometry);

// Where a window with `geometry` goes to lie wholly inside `area`: moved by
// as little as it takes; one larger than the area keeps its top-left corner
// at the area's.
QPoint keptInside(const QRect &geometry, const QRect &area);

// Moves `window` to `topLeft`, also when Qt still believes it is there: a
// window manager's moves reach Qt only as their events arrive, and Qt drops a
// move to the place it believes a window already is at.
void moveTo(QWidget *window, const QPoint &topLeft);

} // namespace FloatingWindows
