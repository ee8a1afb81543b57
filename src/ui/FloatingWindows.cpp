#include "ui/FloatingWindows.h"

#include "platform/X11WindowHints.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

namespace FloatingWindows {

namespace {

struct Entry {
    QPointer<QWidget> window;
    std::function<void()> refit;
};

QList<Entry> &entries()
{
    static QList<Entry> list;
    return list;
}

// A map or a screen change arrives in bursts (a main window and its frame,
// RandR's size and then the window manager's new work area): each kind of
// work runs once per turn of the event loop.
bool g_raiseQueued = false;
bool g_refitQueued = false;

QList<QWidget *> shownWindows()
{
    QList<QWidget *> shown;
    entries().removeIf([](const Entry &e) { return !e.window; });
    for (const Entry &e : std::as_const(entries())) {
        if (e.window->isVisible())
            shown << e.window;
    }
    return shown;
}

void raiseAll()
{
    g_raiseQueued = false;
    QList<QWidget *> shown = shownWindows();
    // The active window last, so it ends on top of the other floating ones.
    std::stable_partition(shown.begin(), shown.end(), [](QWidget *w) { return !w->isActiveWindow(); });
    QWindow *previous = nullptr;
    for (QWidget *w : std::as_const(shown)) {
        X11WindowHints::keepOnAllDesktops(w->windowHandle());
        X11WindowHints::restoreAbove(w->windowHandle());
        // Not every window manager raises a window it puts back above. Each
        // goes just above the one before it, as the window manager may not
        // have handled the earlier requests when the stacking is read.
        X11WindowHints::raise(w->windowHandle(), previous);
        previous = w->windowHandle();
    }
}

void refitAll()
{
    g_refitQueued = false;
    entries().removeIf([](const Entry &e) { return !e.window; });
    // Copied, so a refit that registers a window leaves the loop alone.
    const QList<Entry> list = entries();
    for (const Entry &e : list) {
        if (e.window && e.window->isVisible() && e.refit)
            e.refit();
    }
}

void queue(bool &flag, void (*work)())
{
    if (flag || !qApp)
        return;
    flag = true;
    QTimer::singleShot(0, qApp, work);
}

void watchScreen(QScreen *screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, qApp, [] { queue(g_refitQueued, refitAll); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, qApp, [] { queue(g_refitQueued, refitAll); });
    QObject::connect(screen, &QScreen::virtualGeometryChanged, qApp, [] { queue(g_refitQueued, refitAll); });
}

// Hooks the application object once (again for a new one, as tests make).
void watch()
{
    static QPointer<QCoreApplication> watching;
    if (!qApp || watching == qApp)
        return;
    watching = qApp;
    X11WindowHints::watchMappings([] { queue(g_raiseQueued, raiseAll); });
    // A floating window never asks for the user's attention: where the window
    // manager marks one, the mark is taken off.
    X11WindowHints::watchStates([](WId id) {
        for (const Entry &e : std::as_const(entries())) {
            if (e.window && e.window->isVisible() && e.window->internalWinId() == id) {
                QTimer::singleShot(0, e.window, [w = e.window] {
                    if (w)
                        X11WindowHints::withdrawAttentionRequest(w->windowHandle());
                });
            }
        }
    });
    auto *app = static_cast<QGuiApplication *>(QCoreApplication::instance());
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen *screen) {
        watchScreen(screen);
        queue(g_refitQueued, refitAll);
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [] { queue(g_refitQueued, refitAll); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [] { queue(g_refitQueued, refitAll); });
}

} // namespace

void add(QWidget *window, std::function<void()> refit)
{
    if (!window)
        return;
    watch();
    entries().append({window, std::move(refit)});
}

QRect availableArea(const QScreen *screen)
{
    if (!screen)
        return {};
    const QRect whole = screen->geometry();
    // A work area the window manager has not written since the screen changed
    // size is the old size's: the screen's own edges stand in for it.
    QRect area = X11WindowHints::workAreaCurrent() ? screen->availableGeometry() : whole;
    // Along an edge with docks, the docks' strips (cut against the screen
    // as it is now) say where the area ends, also where a stale work area
    // ends it further in or not at all.
    std::optional<int> left, right, top, bottom;
    // The struts are in the X server's pixels, the area in Qt's.
    const qreal ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    for (const X11WindowHints::DockStrut &s : X11WindowHints::dockStruts()) {
        const QRect strip = QRectF(s.x / ratio, s.y / ratio, s.width / ratio, s.height / ratio).toAlignedRect();
        if (!strip.intersects(whole))
            continue;
        switch (s.edge) {
        case Qt::LeftEdge:
            left = std::max(left.value_or(whole.left()), strip.right() + 1);
            break;
        case Qt::RightEdge:
            right = std::min(right.value_or(whole.right()), strip.left() - 1);
            break;
        case Qt::TopEdge:
            top = std::max(top.value_or(whole.top()), strip.bottom() + 1);
            break;
        case Qt::BottomEdge:
            bottom = std::min(bottom.value_or(whole.bottom()), strip.top() - 1);
            break;
        }
    }
    if (left)
        area.setLeft(*left);
    if (right)
        area.setRight(*right);
    if (top)
        area.setTop(*top);
    if (bottom)
        area.setBottom(*bottom);
    return area;
}

QRect workAreaFor(const QRect &geometry)
{
    QScreen *screen = QGuiApplication::screenAt(geometry.center());
    if (!screen) {
        qint64 most = 0;
        for (QScreen *s : QGuiApplication::screens()) {
            const QRect common = s->geometry().intersected(geometry);
            const qint64 size = qint64(common.width()) * common.height();
            if (size > most) {
                most = size;
                screen = s;
            }
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return availableArea(screen);
}

QPoint keptInside(const QRect &geometry, const QRect &area)
{
    if (!area.isValid())
        return geometry.topLeft();
    const int x = std::max(area.x(), std::min(geometry.x(), area.x() + area.width() - geometry.width()));
    const int y = std::max(area.y(), std::min(geometry.y(), area.y() + area.height() - geometry.height()));
    return {x, y};
}

void moveTo(QWidget *window, const QPoint &topLeft)
{
    if (window->pos() == topLeft && window->isVisible() && window->windowHandle())
        window->windowHandle()->setFramePosition(topLeft);
    else
        window->move(topLeft);
}

} // namespace FloatingWindows
