#pragma once

#include <qwindowdefs.h>

#include <functional>
#include <vector>

class QWindow;

// Window-manager hints that Qt has no flag for, set through Qt's own xcb
// connection. Every function does nothing (or answers false) when the
// application does not run on X11 (offscreen, native Wayland).
namespace X11WindowHints {

bool available();

// A floating panel: shown on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and
// _NET_WM_STATE_STICKY), above the others and kept out of the task bar and
// pager. Call it after the window has a native handle (winId()). Before the
// window is shown (QWindow::isVisible() false) the properties are written for
// the window manager to read as it takes the window; once it is shown, the
// window manager owns them (FOCUSED and the like are its own), so only the
// client messages that ask it for the states are sent, and the
// WM_TRANSIENT_FOR that Qt gives a tool window as it maps it is taken away:
// a window transient for the application's window group is hidden by some
// window managers (KWin) while another application is active.
void makeFloatingPanel(QWindow *window);

// Whether a window the application shows is off the screen by the window
// manager's doing: unmapped while the window manager holds it (its WM_STATE
// normal or iconic: KWin hides the tool windows of inactive applications, a
// user may minimise one). False for a window the window manager has not
// taken yet, and off X11 unless it is minimised.
bool takenOffScreen(QWindow *window);

// Puts a shown window back on every desktop (a _NET_WM_DESKTOP request for
// 0xFFFFFFFF) when the window manager moved it to one desktop, as openbox
// does with a window dragged against a side edge. Does nothing for a window
// that is not shown or is on every desktop already.
void keepOnAllDesktops(QWindow *window);

// A strip along an edge of the X screen that a dock (a window of type
// _NET_WM_WINDOW_TYPE_DOCK in _NET_CLIENT_LIST) reserves with
// _NET_WM_STRUT_PARTIAL or _NET_WM_STRUT, in X screen coordinates, measured
// from the edges of the root window at its size now (RandR changes it).
struct DockStrut {
    int edge = 0; // a Qt::Edge
    int x = 0, y = 0, width = 0, height = 0;
};
// Every dock's strips; none off X11.
std::vector<DockStrut> dockStruts();

// False when the X screen changed size since the window manager last wrote
// its work area (_NET_WORKAREA): the area is still the old size's. Known
// once watchMappings() or watchStates() has been called; true before, and
// off X11.
bool workAreaCurrent();

// Puts a shown window back into the layer above the others: some window
// managers (xfwm4) move an application's tool windows back to the normal
// layer when another window of the application maps, while _NET_WM_STATE
// still lists ABOVE, so asking to add ABOVE alone changes nothing. ABOVE is
// removed and added again through client messages. Does nothing for a window
// that is not shown.
void restoreAbove(QWindow *window);

// Raises a shown window the way a pager does: a _NET_RESTACK_WINDOW request
// (source indication 2) to go just above `over` when given, else above the
// top-most managed window, where the window manager supports it. A plain
// raise (a ConfigureRequest without a sibling) reads to some window managers
// as an application pleading for attention: IceWM then marks the window
// DEMANDS_ATTENTION and flashes it in its task bar, even when it skips the
// task bar. Falls back to the plain raise where the request is not
// supported. Does nothing for a window that is not shown, not yet managed
// (a window manager maps a new window on top) or already on top.
void raise(QWindow *window, QWindow *over = nullptr);

// Calls `mapped` each time the window manager maps one of this application's
// managed windows (override-redirect ones, such as menus and tool tips, do not
// count). `mapped` runs inside Qt's event dispatch: it should only schedule
// work. One watcher per process; a later call replaces the callback.
void watchMappings(std::function<void()> mapped);

// Calls `changed` with the window's id each time the _NET_WM_STATE of one of
// this application's windows changes. Same rules as watchMappings().
void watchStates(std::function<void(WId)> changed);

// Asks the window manager to take _NET_WM_STATE_DEMANDS_ATTENTION off a
// shown window that has it: KWin marks a window it maps without the focus
// while another application is active, and a window that never takes the
// focus (the rail) would keep the mark. Does nothing for a window without it.
void withdrawAttentionRequest(QWindow *window);

// Whether a mouse button (left, middle or right) is held down, wherever the
// pointer is: while the window manager moves a window, the application sees
// neither the motion nor the release. False off X11.
bool pointerButtonDown();

// True when a compositing manager owns _NET_WM_CM_S<screen>; without one,
// translucent corners paint black and a shape mask is needed.
bool compositingManagerRunning();

// Hands the X time of a key event to Qt, so a focus request made for it is not
// dropped as stale by the window manager.
void setUserTime(unsigned int xTime);

// The X server's current time (a round trip); 0 when not on X11. Handed to
// setUserTime() before a window the user asked for takes the focus, so the
// request is not older than the last focus change.
unsigned int serverTime();

} // namespace X11WindowHints
