#pragma once

class QWindow;

// Window-manager hints that Qt has no flag for, set through Qt's own xcb
// connection. Every function does nothing (or answers false) when the
// application does not run on X11 (offscreen, native Wayland).
namespace X11WindowHints {

bool available();

// A floating panel: shown on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and
// _NET_WM_STATE_STICKY) and kept out of the task bar and pager. Call it after
// the window has a native handle (winId()); it works before and after the
// window is mapped.
void makeFloatingPanel(QWindow *window);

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
