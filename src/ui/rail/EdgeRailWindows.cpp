#include "ui/rail/EdgeRailWindows.h"

#include "app/AppState.h"
#include "platform/X11WindowHints.h"
#include "services/EdgeRailWindowController.h"
#include "ui/FloatingWindows.h"
#include "ui/Painting.h"
#include "ui/rail/EdgeBarPopoverView.h"
#include "ui/rail/EdgeBarRailView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

constexpr int kRailInset = 10;    // rail to work-area edge
constexpr int kPopoverGap = 12;   // popover to rail
constexpr int kPopoverMargin = 16; // popover to work-area top and bottom
// How long a moved rail rests before it counts as dropped (when no button is
// held then).
constexpr int kDropCheckMs = 250;

// A frameless floating window on every desktop. Without a compositing
// manager translucent corners would paint black, so the window is cut to its
// rounded shape instead.
class PanelWindow : public QWidget {
public:
    PanelWindow(const QString &name, qreal radius, bool takesFocus) : QWidget(nullptr), m_radius(radius)
    {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        // A window that never takes the focus says so by its input hint
        // alone. Qt's way of showing without activating (a user time of 0)
        // reads to a window manager that prevents focus stealing (KWin) as
        // a window refused the focus, which it marks as demanding attention
        // as it maps it; showPanel() gives it a current user time instead.
        if (!takesFocus)
            flags |= Qt::WindowDoesNotAcceptFocus;
        setWindowFlags(flags);
        setObjectName(name);
        setWindowTitle(name);
        setAccessibleName(name);
        // A panel never keeps the application running on its own.
        setAttribute(Qt::WA_QuitOnClose, false);
        m_translucent = X11WindowHints::compositingManagerRunning();
        if (m_translucent)
            setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        winId();
        X11WindowHints::makeFloatingPanel(windowHandle());
    }

    // Replaces the content; the old content is deleted.
    void setContent(QWidget *content)
    {
        if (m_content) {
            // Late results of the old content may still be queued for it.
            m_content->hide();
            layout()->removeWidget(m_content);
            m_content->deleteLater();
        }
        m_content = content;
        if (content) {
            content->setParent(this);
            layout()->addWidget(content);
            content->show();
        }
    }

    // Called after the window moved (by the program or the window manager)
    // and after the program hid it.
    std::function<void()> onMoved;
    std::function<void()> onHidden;
    // Called once the window is back at its fixed size after a window
    // manager gave it another one as it mapped it.
    std::function<void()> onSizeRestored;

protected:
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        if (!e->spontaneous())
            m_sizeAsked = false;
    }
    void moveEvent(QMoveEvent *e) override
    {
        QWidget::moveEvent(e);
        if (onMoved)
            onMoved();
    }
    void hideEvent(QHideEvent *e) override
    {
        QWidget::hideEvent(e);
        // A spontaneous hide is the window system's (an unmapping); the
        // window is still shown as far as the program is concerned.
        if (!e->spontaneous() && onHidden)
            onHidden();
    }

    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        if (!m_translucent) {
            const QPainterPath path = Painting::roundedRect(QRectF(rect()), m_radius);
            setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        // A tiling window manager that floats the window (i3) widens it to
        // its own minimum floating size as it maps it, whatever the size
        // hints say, but grants a size the window asks for afterwards. Asked
        // once per showing, so a window manager that insists is not fought.
        const QSize fixed = minimumSize();
        if (fixed == maximumSize() && size() != fixed && isVisible() && !m_sizeAsked) {
            m_sizeAsked = true;
            QTimer::singleShot(0, this, [this, fixed] {
                if (!isVisible())
                    return;
                resize(fixed);
                if (onSizeRestored)
                    onSizeRestored();
            });
        }
    }

private:
    qreal m_radius;
    bool m_translucent = false;
    bool m_sizeAsked = false;
    QPointer<QWidget> m_content;
};

// Tells when the left button goes down on the watched widget.
class PressWatcher : public QObject {
public:
    PressWatcher(QObject *parent, std::function<void()> pressed) : QObject(parent), m_pressed(std::move(pressed)) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton)
            m_pressed();
        return false;
    }

private:
    std::function<void()> m_pressed;
};

// Gives `w` the focus for the user's click or key.
void activateForUser(QWidget *w)
{
    // A focus request stamped with an older time than the last focus change
    // is dropped.
    X11WindowHints::setUserTime(X11WindowHints::serverTime());
    w->activateWindow();
    if (QWindow *handle = w->windowHandle()) {
        handle->requestActivate();
        // Without a window manager the X focus can stay on a hidden window,
        // so no focus change arrives when it shows again.
        if (QGuiApplication::focusWindow() == handle && QApplication::activeWindow() != w)
            QApplication::setActiveWindow(w);
    }
}

void showPanel(QWidget *w, bool activate)
{
    // Iconified by the window manager (a user minimised it): Qt keeps the
    // minimised state, and would map the window iconic again or, while it is
    // still shown, leave it so. Cleared, a shown window is mapped again,
    // which takes it out of the icon.
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    const bool wasVisible = w->isVisible();
    // Mapped with the time of now, so a window manager that prevents focus
    // stealing does not take a window that never takes the focus for one
    // that was refused it.
    if (!wasVisible && !activate && w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        X11WindowHints::setUserTime(X11WindowHints::serverTime());
    // A window manager drops the states of a hidden window, so each showing
    // writes them again before the mapping and asks for them after it (for a
    // window manager that had not yet let go of the window when they were
    // written).
    if (!wasVisible)
        X11WindowHints::makeFloatingPanel(w->windowHandle());
    w->show();
    if (!wasVisible)
        X11WindowHints::makeFloatingPanel(w->windowHandle());
    X11WindowHints::raise(w->windowHandle());
    if (activate)
        activateForUser(w);
}

} // namespace

EdgeRailWindows &EdgeRailWindows::shared()
{
    static EdgeRailWindows windows;
    return windows;
}

void EdgeRailWindows::install(std::function<void()> bringMainWindowForward)
{
    shared().m_bringForward = std::move(bringMainWindowForward);
    // The windows go while the application still runs: the application
    // state of the process outlives the QApplication object.
    static bool quitHooked = false;
    if (!quitHooked && qApp) {
        quitHooked = true;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
            EdgeRailWindows &self = shared();
            delete self.m_popover.data();
            delete self.m_rail.data();
        });
    }
    EdgeRailWindowController::shared().applier = [](EdgeRailPosition position, AppState *app) {
        shared().apply(position, app);
    };
}

int EdgeRailWindows::popoverWidth(EdgeBarTool tool)
{
    return EdgeBarTools::isWidePopover(tool) ? 490 : 356;
}

QRect EdgeRailWindows::workArea()
{
    QScreen *screen = nullptr;
    if (QWidget *active = QApplication::activeWindow())
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return FloatingWindows::availableArea(screen);
}

QPoint EdgeRailWindows::positionBar(EdgeRailPosition position, const QRect &area, QSize railSize)
{
    const int y = area.y() + (area.height() - railSize.height()) / 2;
    const int x = position == EdgeRailPosition::left ? area.x() + kRailInset
                                                      : area.x() + area.width() - railSize.width() - kRailInset;
    return {x, y};
}

QPoint EdgeRailWindows::positionPopover(const std::optional<QRect> &rail, const QRect &area, QSize size)
{
    const QRect r = rail ? *rail
                         : QRect(area.x() + area.width() - 64, area.y() + area.height() / 2 - 190, 54, 380);
    int top = r.y() + r.height() / 2 - size.height() / 2;
    top = std::max(top, area.y() + kPopoverMargin);
    // Applied last, so on a work area too low for both the bottom margin wins.
    top = std::min(top, area.y() + area.height() - size.height() - kPopoverMargin);
    // Beside the rail on the side with more room, wherever the rail was put;
    // kept inside the work area when neither side has room enough.
    const int roomLeft = r.x() - area.x();
    const int roomRight = area.x() + area.width() - (r.x() + r.width());
    int x = roomLeft >= roomRight ? r.x() - size.width() - kPopoverGap : r.x() + r.width() + kPopoverGap;
    x = std::min(x, area.x() + area.width() - size.width());
    x = std::max(x, area.x());
    return {x, top};
}

QRect EdgeRailWindows::railArea() const
{
    if (m_rail) {
        if (QScreen *screen = QGuiApplication::screenAt(m_rail->frameGeometry().center()))
            return FloatingWindows::availableArea(screen);
    }
    return workArea();
}

void EdgeRailWindows::placePopover(const std::optional<QRect> &railGeometry)
{
    if (!m_popover)
        return;
    std::optional<QRect> rail = railGeometry;
    if (!rail && m_rail && m_rail->isVisible())
        rail = m_rail->frameGeometry();
    QRect area;
    if (rail) {
        if (QScreen *screen = QGuiApplication::screenAt(rail->center()))
            area = FloatingWindows::availableArea(screen);
    }
    if (!area.isValid())
        area = railArea();
    if (!area.isValid())
        return;
    const QPoint target = positionPopover(rail, area, m_popover->size());
    // Asked for also when Qt believes the popover is there already: the
    // window manager may not have applied an earlier move yet.
    if (m_popover->isVisible())
        FloatingWindows::moveTo(m_popover, target);
    else
        m_popover->move(target);
}

void EdgeRailWindows::ensureRail(AppState *app)
{
    if (!m_rail) {
        auto *w = new PanelWindow(QStringLiteral("막대"), 18, false);
        w->setFixedSize(kRailSize);
        // The rail never takes focus, so it is never the active window, and
        // Qt shows help texts only over the active window unless asked.
        w->setAttribute(Qt::WA_AlwaysShowToolTips);
        // The window manager moves a dragged rail and tells the application
        // neither when the drag ends nor where the pointer goes; the rail is
        // kept inside the work area once it has come to rest with the
        // buttons up.
        auto *dropCheck = new QTimer(w);
        dropCheck->setSingleShot(true);
        dropCheck->setInterval(kDropCheckMs);
        QObject::connect(dropCheck, &QTimer::timeout, w, [] { shared().keepRailInside(); });
        m_dropCheck = dropCheck;
        // An open popover goes along when the rail is dragged or placed anew.
        w->onMoved = [] {
            EdgeRailWindows &self = shared();
            if (self.m_pressed && self.m_rail && self.m_rail->pos() != self.m_edgePlacement)
                self.m_atEdge = false;
            if (self.m_popover && self.m_popover->isVisible())
                self.placePopover();
            if (self.m_dropCheck)
                self.m_dropCheck->start();
        };
        // Back at its size: put back at its edge (or inside the work area).
        w->onSizeRestored = [] { shared().refitRail(); };
        m_rail = w;
        FloatingWindows::add(w, [] { shared().refitRail(); });
    }
    // The view is made once per application state; a test or a restart of
    // the state gets a view over the new one.
    if (!m_railView || m_railApp != app) {
        m_railApp = app;
        auto *view = new EdgeBarRailView(app, [app](std::optional<EdgeBarTool> tool) {
            shared().syncPopover(tool, app);
        });
        view->setPopoverOffScreen([] {
            EdgeRailWindows &self = shared();
            return self.m_popover && X11WindowHints::takenOffScreen(self.m_popover->windowHandle());
        });
        static_cast<PanelWindow *>(m_rail.data())->setContent(view);
        m_railView = view;
        // A press on the view itself (not on a button) starts a drag.
        view->installEventFilter(new PressWatcher(view, [] { shared().m_pressed = true; }));
        QObject::connect(app, &QObject::destroyed, m_rail, [] {
            EdgeRailWindows &self = shared();
            // Only the state the rail shows matters: its pointer is already
            // cleared here, while a replaced state's going changes nothing.
            if (!QCoreApplication::instance() || self.m_railApp)
                return;
            if (self.m_rail)
                self.m_rail->hide();
            if (self.m_popover) {
                self.m_popover->hide();
                static_cast<PanelWindow *>(self.m_popover.data())->setContent(nullptr);
            }
            if (self.m_railView)
                delete self.m_railView.data();
        });
    }
}

void EdgeRailWindows::ensurePopover(QSize size)
{
    if (!m_popover) {
        auto *w = new PanelWindow(QStringLiteral("막대 도구"), 16, true);
        // However the popover goes (its close button, Escape, the rail's
        // button, the rail hidden), no tool stays marked open on the rail.
        w->onHidden = [] {
            EdgeRailWindows &self = shared();
            if (AppState *app = self.m_popoverApp.data(); app && app->barTools()->activeTool())
                app->barTools()->setActiveTool(std::nullopt);
            // Opened from a menu: the keyboard goes back where it came from.
            if (QPointer<QWidget> back = std::exchange(self.m_returnFocusTo, nullptr); back && back->isVisible())
                activateForUser(back);
        };
        m_popover = w;
        // Beside the rail, which is refitted first; a popover whose rail did
        // not move still has to come inside the new area.
        FloatingWindows::add(w, [] { shared().placePopover(); });
    }
    m_popover->setFixedSize(size);
}

void EdgeRailWindows::apply(EdgeRailPosition position, AppState *app)
{
    m_position = position;
    if (position == EdgeRailPosition::hidden) {
        if (m_rail)
            m_rail->hide();
        if (m_popover)
            m_popover->hide();
        return;
    }
    if (!app)
        return;
    ensureRail(app);
    const QRect area = workArea();
    if (area.isValid()) {
        m_edgePlacement = positionBar(position, area, m_rail->size());
        m_atEdge = true;
        m_pressed = false;
        // The user drags the rail through the window manager, so Qt may
        // still believe the rail is at its edge.
        FloatingWindows::moveTo(m_rail, m_edgePlacement);
    }
    showPanel(m_rail, false);
}

void EdgeRailWindows::refitRail()
{
    if (!m_rail || !m_rail->isVisible())
        return;
    const QRect geometry = m_rail->frameGeometry();
    QPoint target;
    if (m_atEdge && m_position != EdgeRailPosition::hidden) {
        // At its edge: to the same edge of the new area.
        const QRect area = workArea();
        if (!area.isValid())
            return;
        target = positionBar(m_position, area, m_rail->size());
        m_edgePlacement = target;
    } else {
        target = FloatingWindows::keptInside(geometry, FloatingWindows::workAreaFor(geometry));
    }
    if (target != m_rail->pos())
        FloatingWindows::moveTo(m_rail, target);
}

void EdgeRailWindows::keepRailInside()
{
    if (!m_rail || !m_rail->isVisible())
        return;
    // Still held: the drag goes on (or the pointer rests on the rail with a
    // button down); looked at again later.
    if (X11WindowHints::pointerButtonDown()) {
        if (m_dropCheck)
            m_dropCheck->start();
        return;
    }
    // A window manager may have moved it to one desktop during the drag
    // (openbox does when it is held against a side edge).
    X11WindowHints::keepOnAllDesktops(m_rail->windowHandle());
    const QRect geometry = m_rail->frameGeometry();
    const QPoint target = FloatingWindows::keptInside(geometry, FloatingWindows::workAreaFor(geometry));
    if (target != m_rail->pos())
        FloatingWindows::moveTo(m_rail, target);
    // The rail's final move may come back without a move event (Qt already
    // believed it there), so the popover is put beside the rail's final
    // place here rather than left beside the last place of the drag.
    if (m_popover && m_popover->isVisible())
        placePopover(QRect(target, geometry.size()));
}

void EdgeRailWindows::syncPopover(std::optional<EdgeBarTool> tool, AppState *app)
{
    if (!tool) {
        if (m_popover)
            m_popover->hide();
        return;
    }
    m_returnFocusTo = nullptr;
    const QSize size(popoverWidth(*tool), kPopoverHeight);
    ensurePopover(size);
    m_popoverApp = app;
    auto *view = new EdgeBarPopoverView(*tool, app, [app] { shared().closePopover(app); });
    static_cast<PanelWindow *>(m_popover.data())->setContent(view);
    m_popoverView = view;
    placePopover();
    showPanel(m_popover, true);
    view->takeInitialFocus();
}

void EdgeRailWindows::closePopover(AppState *app)
{
    if (app && app->barTools()->activeTool())
        app->barTools()->setActiveTool(std::nullopt);
    if (m_popover)
        m_popover->hide();
}

void EdgeRailWindows::openFromMenu(EdgeBarTool tool, AppState *app, QWidget *returnTo)
{
    if (!app)
        return;
    app->barTools()->setActiveTool(tool);
    syncPopover(tool, app);
    m_returnFocusTo = returnTo;
}

void EdgeRailWindows::bringMainWindowForward()
{
    if (m_bringForward)
        m_bringForward();
}
