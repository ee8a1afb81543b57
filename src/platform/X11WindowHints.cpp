#include "platform/X11WindowHints.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace X11WindowHints {

namespace {

xcb_connection_t *connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_WINDOW_NONE;
}

// A _NET_WM_STATE change for a mapped window goes to the window manager as a
// client message on the root window.
void sendStateMessage(xcb_connection_t *c, xcb_window_t w, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2)
{
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1; // sent by a normal application
    xcb_send_event(c, 0, rootWindow(c),
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char *>(&ev));
}

} // namespace

bool available()
{
    return connection() != nullptr;
}

void makeFloatingPanel(QWindow *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t wmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFFu;

    // Before the window is mapped the properties are read by the window
    // manager as it manages the window; afterwards only messages count.
    const xcb_atom_t states[] = { sticky, skipTaskbar, skipPager, above };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmState, XCB_ATOM_ATOM, 32, 4, states);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    if (window->isVisible()) {
        constexpr uint32_t add = 1;
        sendStateMessage(c, w, wmState, add, sticky, skipTaskbar);
        sendStateMessage(c, w, wmState, add, skipPager, above);
        sendStateMessage(c, w, desktop, allDesktops, 0, 0);
    }
    xcb_flush(c);
}

bool compositingManagerRunning()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    int screen = 0;
    if (auto *native = QGuiApplication::platformNativeInterface()) {
        if (void *s = native->nativeResourceForIntegration("x11screen"))
            screen = int(reinterpret_cast<qintptr>(s));
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t sel = atom(c, name.constData());
    xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
    const bool owned = r && r->owner != XCB_WINDOW_NONE;
    std::free(r);
    return owned;
}

void setUserTime(unsigned int xTime)
{
    auto *native = QGuiApplication::platformNativeInterface();
    if (!native || !connection() || xTime == 0)
        return;
    using SetTime = void (*)(QScreen *, xcb_timestamp_t);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (auto f = reinterpret_cast<SetTime>(native->nativeResourceFunctionForScreen("setapptime")))
        f(screen, xTime);
    if (auto f = reinterpret_cast<SetTime>(native->nativeResourceFunctionForScreen("setappusertime")))
        f(screen, xTime);
}

unsigned int serverTime()
{
    auto *native = QGuiApplication::platformNativeInterface();
    if (!native || !connection())
        return 0;
    void *t = native->nativeResourceForScreen("gettimestamp", QGuiApplication::primaryScreen());
    return unsigned(reinterpret_cast<quintptr>(t));
}

} // namespace X11WindowHints
