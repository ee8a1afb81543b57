#pragma once

#include <functional>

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
// client messages that ask it for the states are sent.
void makeFloatingPanel(QWindow *window);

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
