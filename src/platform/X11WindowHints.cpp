/*
 * Asks the window manager for things over Qt's own xcb connection: properties are read from the
 * server, and most changes to shown windows go out as client messages on the root window. Without
 * a connection the functions return early or fall back on Qt's own window state and raise. One
 * native event filter, installed at the first watchMappings() or watchStates(), serves both
 * callbacks. It also records the root size at each work area change, which workAreaCurrent()
 * compares with the size now. Most questions wait for the server's answer, so they cost a round
 * trip.
 */
#include "platform/X11WindowHints.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QSize>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

namespace X11WindowHints {

namespace {

// Null before the application object exists and on a platform other than X11, so one test covers
// both. The connection belongs to Qt and must not be closed by callers.
xcb_connection_t *connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Each call is a round trip, as nothing is cached. The 0 asks the server to create a name it does
// not know yet, so None comes back only when the request itself fails.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands replies over as malloc'ed memory that the caller must free; free() accepts the
    // null of a failed request.
    std::free(r);
    return a;
}

// `rem` counts the screens left in the iterator, so zero means there is none to read. The setup
// belongs to the connection and is not freed.
xcb_window_t rootWindow(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_WINDOW_NONE;
}

// The root window's size now: the setup's screen keeps the size of the
// connection's start, which RandR changes do not update.
QSize rootSize(xcb_connection_t *c)
{
    const xcb_window_t root = rootWindow(c);
    if (root == XCB_WINDOW_NONE)
        return {};
    xcb_get_geometry_reply_t *r = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
    // QSize() is invalid, which tells a failed query from a real size: dockStruts() then returns
    // no strips, and workAreaCurrent() answers true when the recorded size is invalid.
    const QSize size = r ? QSize(r->width, r->height) : QSize();
    std::free(r);
    return size;
}

// The root size when the window manager last wrote its work area (or when
// the watcher started listening).
QSize g_workAreaRootSize;

// The first data word of a _NET_WM_STATE message: what to do with the states that follow.
constexpr uint32_t kRemove = 0;
constexpr uint32_t kAdd = 1;
constexpr uint32_t kFromApplication = 1; // source indication: a normal application

// A state or desktop change for a mapped window goes to the window manager as
// a client message on the root window.
void sendClientMessage(xcb_connection_t *c, xcb_window_t w, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t ev;
    // The whole event goes over the wire, so data words the caller does not give must read as
    // zero. There is room for five words; `data` must not hold more.
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    int i = 0;
    for (uint32_t d : data)
        ev.data.data32[i++] = d;
    // The window manager is the client that selects substructure redirection on the root, so this
    // mask delivers the event to it. The request stays in xcb's buffer until the caller flushes.
    xcb_send_event(c, 0, rootWindow(c),
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char *>(&ev));
}

// One message can change two states at once; XCB_ATOM_NONE as `second` means there is just one.
void sendStateMessage(xcb_connection_t *c, xcb_window_t w, uint32_t action, xcb_atom_t first, xcb_atom_t second)
{
    sendClientMessage(c, w, atom(c, "_NET_WM_STATE"), {action, first, second, kFromApplication});
}

// Sees each native event before Qt handles it and returns false on every path, so Qt still gets
// them all. Either callback may be empty, and both run inside the event dispatch.
class MapWatcher : public QAbstractNativeEventFilter {
public:
    std::function<void()> mapped;
    std::function<void(WId)> statesChanged;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t workArea = XCB_ATOM_NONE;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // The type of `message` depends on the platform; the cast below holds only for xcb events.
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *ev = static_cast<xcb_generic_event_t *>(message);
        // The top bit marks an event that another client sent with SendEvent. Masking it off makes
        // both kinds compare equal: 156 & 0x7f is 28, PropertyNotify.
        if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            // Qt listens to its windows' properties; _NET_WM_STATE is the
            // window manager's to write.
            auto *change = reinterpret_cast<xcb_property_notify_event_t *>(ev);
            // Qt listens to the root's properties for the work area.
            if (change->atom == workArea && change->window == rootWindow(connection()))
                g_workAreaRootSize = rootSize(connection());
            // A deleted property is not reported, only a newly written value.
            if (statesChanged && change->atom == wmState && change->state == XCB_PROPERTY_NEW_VALUE)
                statesChanged(WId(change->window));
            return false;
        }
        if ((ev->response_type & 0x7f) != XCB_MAP_NOTIFY || !mapped)
            return false;
        // The window's own structure events only: those are this
        // application's windows.
        auto *map = reinterpret_cast<xcb_map_notify_event_t *>(ev);
        if (map->event == map->window && !map->override_redirect)
            mapped();
        return false;
    }
};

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
    // winId() creates the native window if there is none yet, so the properties below have a
    // window to go on.
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t wmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFFu;

    if (!window->isVisible()) {
        // Read by the window manager as it takes the window (Qt adds its own
        // states to these when it shows the window).
        const xcb_atom_t states[] = { sticky, skipTaskbar, skipPager, above };
        // Replace mode drops whatever states the property held before. The count of 4 must match
        // the length of `states`.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmState, XCB_ATOM_ATOM, 32, 4, states);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    } else {
        // A message carries two states at most, so the four states take two messages.
        sendStateMessage(c, w, kAdd, sticky, skipTaskbar);
        sendStateMessage(c, w, kAdd, skipPager, above);
        sendClientMessage(c, w, desktop, {allDesktops, kFromApplication});
        // Not transient for the window group: a window manager that hides an
        // inactive application's tool windows (KWin) keeps a tool window that
        // belongs to no other window on the screen. Sent with the mapping Qt
        // just asked for, so the window manager mostly reads the window
        // without it, and otherwise hears of the change.
        xcb_delete_property(c, w, XCB_ATOM_WM_TRANSIENT_FOR);
    }
    // No reply is awaited after these requests, so without the flush they could sit in the output
    // buffer.
    xcb_flush(c);
}

// Combines two answers: an unmapped window with WM_STATE 3 (iconic) gives true, an unmapped one
// without the property gives false, and a viewable one gives false whatever its WM_STATE.
bool takenOffScreen(QWindow *window)
{
    if (!window || !window->isVisible())
        return false;
    xcb_connection_t *c = connection();
    if (!c)
        return window->windowStates() & Qt::WindowMinimized;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    // Both requests go out before either reply is read, so the two share one round trip.
    const auto attributesCookie = xcb_get_window_attributes(c, w);
    const auto stateCookie = xcb_get_property(c, 0, w, wmState, wmState, 0, 1);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
    xcb_get_property_reply_t *state = xcb_get_property_reply(c, stateCookie, nullptr);
    // ICCCM's states; without the property the window is withdrawn (not
    // taken by the window manager yet).
    constexpr uint32_t kWithdrawn = 0, kNormal = 1, kIconic = 3;
    // A property of another type comes back with its own format but no value, so the length is
    // checked as well before the value is read.
    const uint32_t wm = state && state->format == 32 && xcb_get_property_value_length(state) >= 4
        ? *static_cast<const uint32_t *>(xcb_get_property_value(state))
        : kWithdrawn;
    // Viewable requires every ancestor to be mapped too: a window still mapped inside a frame that
    // the window manager unmapped counts as off the screen.
    const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    std::free(state);
    return !mapped && (wm == kNormal || wm == kIconic);
}

// Reads the property first so that a request goes out only when needed: a value of 2 sends one,
// while 0xFFFFFFFF or a missing property sends nothing.
void keepOnAllDesktops(QWindow *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window || !window->isVisible())
        return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_get_property_reply_t *r
        = xcb_get_property_reply(c, xcb_get_property(c, 0, w, desktop, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    // Without the property the window manager keeps no desktops to be on.
    const bool elsewhere = r && r->format == 32 && xcb_get_property_value_length(r) >= 4
        && *static_cast<const uint32_t *>(xcb_get_property_value(r)) != allDesktops;
    std::free(r);
    if (!elsewhere)
        return;
    sendClientMessage(c, w, desktop, {allDesktops, kFromApplication});
    xcb_flush(c);
}

std::vector<DockStrut> dockStruts()
{
    std::vector<DockStrut> struts;
    xcb_connection_t *c = connection();
    if (!c)
        return struts;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screens.rem)
        return struts;
    // Each strut is a width from an edge of the root window as it is now.
    const QSize root = rootSize(c);
    if (root.isEmpty())
        return struts;
    const int rootWidth = root.width();
    const int rootHeight = root.height();
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t partial = atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t strut = atom(c, "_NET_WM_STRUT");
    std::vector<xcb_window_t> clients;
    {
        // The length limit is in 32-bit units, so at most 4096 windows are read.
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screens.data->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        if (r && r->format == 32 && r->type == XCB_ATOM_WINDOW) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
            // The value length is in bytes and a window id takes four: 40 bytes are 10 windows.
            clients.assign(ids, ids + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
    }
    // All questions first, then the answers: one round trip for the lot.
    struct Asked {
        xcb_get_property_cookie_t type, partial, strut;
    };
    std::vector<Asked> asked;
    asked.reserve(clients.size());
    for (xcb_window_t w : clients)
        asked.push_back({xcb_get_property(c, 0, w, type, XCB_ATOM_ATOM, 0, 32),
                         xcb_get_property(c, 0, w, partial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, w, strut, XCB_ATOM_CARDINAL, 0, 4)});
    // Waits for one answer and copies it out. A missing property, a failed request or a format
    // other than 32 gives an empty vector, which the size checks below rely on.
    const auto values = [c](xcb_get_property_cookie_t cookie) {
        std::vector<uint32_t> v;
        xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
        if (r && r->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(r));
            v.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return v;
    };
    for (const Asked &a : asked) {
        // All three replies are collected before the dock test, because a reply left unread for a
        // window that is no dock would stay queued in the connection.
        const std::vector<uint32_t> types = values(a.type);
        std::vector<uint32_t> p = values(a.partial);
        const std::vector<uint32_t> full = values(a.strut);
        if (std::find(types.begin(), types.end(), dock) == types.end())
            continue;
        // Twelve values: the widths at left, right, top and bottom, then a start and end along
        // each of those edges in the same order.
        if (p.size() < 12) {
            // The older form reserves each edge along its whole length.
            if (full.size() < 4)
                continue;
            // With a 1920x1080 root and a strut of 0, 0, 32, 0, the top edge gets the range 0 to
            // 1919, which becomes a strip at 0,0 of 1920x32.
            p = {full[0], full[1], full[2], full[3], 0, uint32_t(rootHeight - 1), 0, uint32_t(rootHeight - 1),
                 0, uint32_t(rootWidth - 1), 0, uint32_t(rootWidth - 1)};
        }
        // Both ends are inclusive, so 0 to 1919 is 1920 pixels. An end before its start gives
        // length 0 instead of wrapping around in unsigned arithmetic.
        const auto span = [](uint32_t start, uint32_t end) { return end >= start ? int(end - start) + 1 : 0; };
        // One dock may reserve several edges and then adds a strip for each.
        if (p[0] > 0)
            struts.push_back({Qt::LeftEdge, 0, int(p[4]), int(p[0]), span(p[4], p[5])});
        // The width counts inwards from the far edge: 48 on a 1920 wide root starts at x 1872.
        if (p[1] > 0)
            struts.push_back({Qt::RightEdge, rootWidth - int(p[1]), int(p[6]), int(p[1]), span(p[6], p[7])});
        if (p[2] > 0)
            struts.push_back({Qt::TopEdge, int(p[8]), 0, span(p[8], p[9]), int(p[2])});
        if (p[3] > 0)
            struts.push_back({Qt::BottomEdge, int(p[10]), rootHeight - int(p[3]), span(p[10], p[11]), int(p[3])});
    }
    return struts;
}

void restoreAbove(QWindow *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window || !window->isVisible())
        return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    // The removal must come first: added while still listed, the state would not change and the
    // window manager could ignore the request.
    sendStateMessage(c, w, kRemove, above, XCB_ATOM_NONE);
    sendStateMessage(c, w, kAdd, above, XCB_ATOM_NONE);
    xcb_flush(c);
}

void raise(QWindow *window, QWindow *over)
{
    xcb_connection_t *c = connection();
    if (!window || !window->isVisible())
        return;
    if (!c) {
        window->raise();
        return;
    }
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_window_t root = rootWindow(c);
    // Reads a window list from the root; empty when the property is missing or has another type.
    const auto windows = [c, root](xcb_atom_t property) {
        std::vector<xcb_window_t> list;
        xcb_get_property_reply_t *r
            = xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (r && r->format == 32 && r->type == XCB_ATOM_WINDOW) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
            list.assign(ids, ids + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return list;
    };
    const xcb_atom_t restack = atom(c, "_NET_RESTACK_WINDOW");
    bool supported = false;
    {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
        if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            supported = std::find(atoms, atoms + n, restack) != atoms + n;
        }
        std::free(r);
    }
    // The managed client windows (Qt's window ids), bottom to top.
    const std::vector<xcb_window_t> stacking = windows(atom(c, "_NET_CLIENT_LIST_STACKING"));
    // Without the stacking list there is no sibling to name, so this case takes the plain raise as
    // well.
    if (!supported || stacking.empty()) {
        window->raise();
        return;
    }
    const auto managed
        = [&stacking](xcb_window_t id) { return std::find(stacking.begin(), stacking.end(), id) != stacking.end(); };
    if (!managed(w))
        return;
    // The list runs bottom to top, so the last entry is the top-most window. It remains the
    // sibling when `over` is hidden, unmanaged or the window itself.
    xcb_window_t sibling = stacking.back();
    if (over && over != window && over->isVisible() && managed(xcb_window_t(over->winId())))
        sibling = xcb_window_t(over->winId());
    // Happens when the window is top-most and no usable `over` was given. With a usable `over` the
    // request is sent even if the window is already higher, and names the place just above `over`.
    if (sibling == w)
        return;
    constexpr uint32_t kFromPager = 2;
    constexpr uint32_t kAbove = 0; // the X stack mode Above
    sendClientMessage(c, w, restack, {kFromPager, sibling, kAbove});
    xcb_flush(c);
}

namespace {

// Kept for the process (a filter must outlive the event dispatcher it is
// installed in), installed once per application object.
MapWatcher *installedWatcher()
{
    static auto *watcher = new MapWatcher;
    static QPointer<QCoreApplication> installedOn;
    // The QPointer turns null when the application object is destroyed, so a new one gets the
    // filter installed again, with the atoms and the root size read afresh from its connection.
    // Callers check the connection first, since this code uses qApp and the connection untested.
    if (installedOn != qApp) {
        watcher->wmState = atom(connection(), "_NET_WM_STATE");
        watcher->workArea = atom(connection(), "_NET_WORKAREA");
        g_workAreaRootSize = rootSize(connection());
        qApp->installNativeEventFilter(watcher);
        installedOn = qApp;
    }
    return watcher;
}

} // namespace

// Without a connection the callback is dropped, not kept for later, so call this once the
// application object exists. An empty function stops the calls.
void watchMappings(std::function<void()> mapped)
{
    if (!connection())
        return;
    installedWatcher()->mapped = std::move(mapped);
}

void watchStates(std::function<void(WId)> changed)
{
    if (!connection())
        return;
    installedWatcher()->statesChanged = std::move(changed);
}

bool workAreaCurrent()
{
    xcb_connection_t *c = connection();
    // No size recorded yet means nothing to compare with, which counts as current.
    if (!c || !g_workAreaRootSize.isValid())
        return true;
    // Recorded at 1920x1080 with the root now 2560x1440, this is false until the window manager
    // writes _NET_WORKAREA again.
    return rootSize(c) == g_workAreaRootSize;
}

void withdrawAttentionRequest(QWindow *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window || !window->isVisible())
        return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t demands = atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    bool marked = false;
    if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
        const auto *states = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / 4;
        marked = std::find(states, states + n, demands) != states + n;
    }
    std::free(r);
    // The request is sent only for a window that carries the mark, so repeated calls cause no
    // needless messages.
    if (!marked)
        return;
    sendStateMessage(c, w, kRemove, demands, XCB_ATOM_NONE);
    xcb_flush(c);
}

bool pointerButtonDown()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    xcb_query_pointer_reply_t *r = xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow(c)), nullptr);
    // The mask comes from the server, not from the events Qt received. Buttons 4 and 5, the wheel,
    // are left out.
    const bool down = r && (r->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3));
    std::free(r);
    return down;
}

bool compositingManagerRunning()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    // Stays 0 when the platform does not name a screen; the selection asked for is then
    // _NET_WM_CM_S0.
    int screen = 0;
    if (auto *native = QGuiApplication::platformNativeInterface()) {
        // The pointer's value is the screen number itself, not an address to read from.
        if (void *s = native->nativeResourceForIntegration("x11screen"))
            screen = int(reinterpret_cast<qintptr>(s));
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t sel = atom(c, name.constData());
    xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
    // The selection has an owner only while some client holds it, so a compositor that exits is
    // noticed at the next call.
    const bool owned = r && r->owner != XCB_WINDOW_NONE;
    std::free(r);
    return owned;
}

void setUserTime(unsigned int xTime)
{
    auto *native = QGuiApplication::platformNativeInterface();
    // Zero is X's CurrentTime, not a real time stamp, so it is not passed on.
    if (!native || !connection() || xTime == 0)
        return;
    using SetTime = void (*)(QScreen *, xcb_timestamp_t);
    QScreen *screen = QGuiApplication::primaryScreen();
    // The function is looked up by name and skipped when the platform plugin does not offer it.
    // The cast must match the plugin's own signature, as the compiler cannot check it.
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
    // The time travels in the pointer's value, so it is converted and not dereferenced; X times
    // are 32 bits wide and fit.
    return unsigned(reinterpret_cast<quintptr>(t));
}

} // namespace X11WindowHints
