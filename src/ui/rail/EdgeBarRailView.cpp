/*
 * Draws the rail and turns clicks on it into changes of the shared tool store. State flows one
 * way: a click writes to the store, and the store's signals, with those of the recorder and the
 * call detector, lead back to updatePin(), rebuildButtons() or updateStates(), which read the
 * current values afresh. The buttons hold just a copy for painting. Opening and closing the
 * popover is left to the m_onToolChanged callback, called after the store has changed.
 */
#include "ui/rail/EdgeBarRailView.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/CallAutoDetector.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/SymbolButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString kPinnedHelp = QStringLiteral("막대 고정됨 (클릭하여 해제)");
const QString kUnpinnedHelp = QStringLiteral("클릭하여 고정");

void paintFocusRing(QPainter &p, const QWidget *w, qreal radius)
{
    if (!w->hasFocus())
        return;
    Painting::strokeRounded(p, QRectF(w->rect()), radius, TalvikTheme::brand, 2.0);
}

} // namespace

RailPinHandle::RailPinHandle(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so using the mouse does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    setPinned(true);
}

// Has no early return for an unchanged value: m_pinned already starts as true, and the constructor
// relies on this call to set the texts.
void RailPinHandle::setPinned(bool pinned)
{
    m_pinned = pinned;
    const QString help = pinned ? kPinnedHelp : kUnpinnedHelp;
    setToolTip(help);
    setAccessibleName(QStringLiteral("막대 고정"));
    setAccessibleDescription(help);
    update();
}

// The capsule is centred across the handle: at 38 px wide it starts at (38 - 22) / 2 = 8 and ends
// at 30.
void RailPinHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 4 px above the capsule, 6 px below, inside the 14 px high handle.
    const QRectF capsule((width() - 22) / 2.0, 4, 22, 4);
    Painting::fillCapsule(p, capsule, m_pinned ? TalvikTheme::brand : TalvikTheme::line);
    paintFocusRing(p, this, 4);
}

RailToolButton::RailToolButton(EdgeBarTool tool, QWidget *parent) : QAbstractButton(parent), m_tool(tool)
{
    setAttribute(Qt::WA_Hover); // repainted as the pointer enters and leaves
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    setToolTip(EdgeBarTools::title(tool));
    setAccessibleName(EdgeBarTools::title(tool));
    setObjectName(QStringLiteral("rail.") + rawValue(tool));
}

// Called for every button whenever any watched state changes, so an unchanged button returns early
// and is not repainted.
void RailToolButton::setState(bool active, bool recording, Dot dot)
{
    if (active == m_active && recording == m_recording && dot == m_dot)
        return;
    m_active = active;
    m_recording = recording;
    m_dot = dot;
    update();
}

QString RailToolButton::symbol() const
{
    return m_recording ? QStringLiteral("stop.fill") : EdgeBarTools::icon(m_tool);
}

// Recording outranks active, and active outranks hover, so a recording tool whose popover is open
// is painted in the danger colours. The symbol is centred by its pixel size: one of 16 px would
// start at (38 - 16) / 2 = 11. The dot covers x 26 to 32 and y 6 to 12, leaving 6 px to the top
// and right edges.
void RailToolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 38, 38);
    if (m_recording)
        Painting::fillRounded(p, square, 11, TalvikTheme::dangerSoft);
    else if (m_active)
        Painting::fillRounded(p, square, 11, TalvikTheme::brandSoft);
    else if (underMouse())
        Painting::fillRounded(p, square, 11, TalvikTheme::surfaceHover);
    const QColor color = m_recording ? TalvikTheme::danger : m_active ? TalvikTheme::brand : TalvikTheme::ink2;
    const int px = symbolPx(15);
    p.drawPixmap(QPointF((38 - px) / 2.0, (38 - px) / 2.0), Icons::pixmap(symbol(), color, px, devicePixelRatioF()));
    if (m_dot != Dot::none)
        Painting::fillCircle(p, QRectF(26, 6, 6, 6), m_dot == Dot::danger ? TalvikTheme::danger : TalvikTheme::brand);
    paintFocusRing(p, this, 11);
}

// `app` must not be null here, since its services are connected at once. Later handlers test m_app
// instead, because the state can be destroyed before the view.
EdgeBarRailView::EdgeBarRailView(AppState *app, ToolChanged onToolChanged, QWidget *parent)
    : QWidget(parent), m_app(app), m_onToolChanged(std::move(onToolChanged))
{
    setAttribute(Qt::WA_Hover);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(7, 10, 7, 10);
    outer->setSpacing(5);
    outer->addStretch(1);
    m_pin = new RailPinHandle(this);
    outer->addWidget(m_pin, 0, Qt::AlignHCenter);
    // The buttons have a column of their own, so a rebuild can append to it and still stay between
    // the pin and the lower stretch. The two equal stretches keep the whole group centred
    // vertically.
    m_buttonColumn = new QVBoxLayout;
    m_buttonColumn->setContentsMargins(0, 0, 0, 0);
    m_buttonColumn->setSpacing(5);
    outer->addLayout(m_buttonColumn);
    outer->addStretch(1);

    connect(m_pin, &QAbstractButton::clicked, this, [this] {
        if (!m_app)
            return;
        BarToolsStore *store = m_app->barTools();
        // The handle is not updated here; it follows through barPinnedChanged. The toast reads the
        // store again, so it tells the value actually held.
        store->setBarPinned(!store->barPinned());
        m_app->showToast(store->barPinned() ? QStringLiteral("막대를 고정했습니다.")
                                            : QStringLiteral("막대를 자동 숨김으로 전환했습니다."));
    });

    BarToolsStore *store = app->barTools();
    connect(store, &BarToolsStore::barPinnedChanged, this, &EdgeBarRailView::updatePin);
    connect(store, &BarToolsStore::enabledToolsChanged, this, &EdgeBarRailView::rebuildButtons);
    connect(store, &BarToolsStore::activeToolChanged, this, &EdgeBarRailView::updateStates);
    connect(app->recorder(), &AudioCaptureEngine::isRecordingChanged, this, &EdgeBarRailView::updateStates);
    connect(app->callDetector(), &CallAutoDetector::detectedAppNameChanged, this, &EdgeBarRailView::updateStates);
    // The signals report later changes only, so the first state is read by hand.
    updatePin();
    rebuildButtons();
}

// Returns null for a tool that is not shown. The pointer is good only until the next
// rebuildButtons(), which deletes all buttons.
RailToolButton *EdgeBarRailView::button(EdgeBarTool tool) const
{
    for (RailToolButton *b : m_buttons) {
        if (b->tool() == tool)
            return b;
    }
    return nullptr;
}

void EdgeBarRailView::updatePin()
{
    if (m_app)
        m_pin->setPinned(m_app->barTools()->barPinned());
}

void EdgeBarRailView::rebuildButtons()
{
    // Deleting a widget also takes it out of its layout. The list is cleared before the m_app
    // test, so no dangling pointers remain when the state is gone.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    if (!m_app)
        return;
    for (EdgeBarTool tool : m_app->barTools()->enabledTools()) {
        auto *b = new RailToolButton(tool, this);
        connect(b, &QAbstractButton::clicked, this, [this, tool] {
            if (!m_app)
                return;
            BarToolsStore *store = m_app->barTools();
            // Open, but not on the screen: closed first, so this click shows
            // it rather than closing what the user cannot see.
            if (store->activeTool() == tool && m_popoverOffScreen && m_popoverOffScreen()) {
                // With the open tool's popover minimised, the callback first hides it and the
                // store is cleared, so toggleTool() below starts from no active tool. Clearing the
                // store here does not depend on a callback being set.
                if (m_onToolChanged)
                    m_onToolChanged(std::nullopt);
                store->setActiveTool(std::nullopt);
            }
            store->toggleTool(tool);
            if (m_onToolChanged)
                m_onToolChanged(store->activeTool());
        });
        m_buttonColumn->addWidget(b, 0, Qt::AlignHCenter);
        m_buttons.append(b);
    }
    // New buttons start inactive and without a dot, so the current state is applied to them at
    // once.
    updateStates();
}

// Works out everything from the services rather than from signal arguments, so one slot serves
// three different signals and a rebuild.
void EdgeBarRailView::updateStates()
{
    if (!m_app)
        return;
    const std::optional<EdgeBarTool> active = m_app->barTools()->activeTool();
    const bool recording = m_app->recorder()->isRecording();
    const bool callDetected = m_app->callDetector()->detectedAppName().has_value();
    for (RailToolButton *b : std::as_const(m_buttons)) {
        const bool isRecord = b->tool() == EdgeBarTool::record;
        RailToolButton::Dot dot = RailToolButton::Dot::none;
        if (isRecord && recording)
            dot = RailToolButton::Dot::danger;
        else if (isRecord && callDetected)
            dot = RailToolButton::Dot::brand;
        // Comparing an empty optional with a tool gives false, so with no active tool no button is
        // marked. The dot shows one state at a time: recording during a detected call gives
        // danger, not brand.
        b->setState(active == b->tool(), isRecord && recording, dot);
    }
}

void EdgeBarRailView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A semi-opaque white where a compositing manager blends it, else white
    // over the rail grey, since an unblended window has no backdrop.
    const bool blended = window()->testAttribute(Qt::WA_TranslucentBackground);
    const QColor fill = blended ? TalvikTheme::rgb(0xFFFFFF, 0.88) : TalvikTheme::rgb(0xFBFBFB);
    Painting::fillRounded(p, QRectF(rect()), 18, fill);
    Painting::strokeRounded(p, QRectF(rect()), 18, TalvikTheme::line, 1.0);
}

// Presses on a button are taken by that button, so what arrives here is the background. The window
// handle is null before the native window exists, and startSystemMove() returns false where the
// platform cannot do it; both fall through to the default handling.
void EdgeBarRailView::mousePressEvent(QMouseEvent *e)
{
    // The background drags the rail; the window manager moves it.
    if (e->button() == Qt::LeftButton) {
        if (QWindow *w = window()->windowHandle()) {
            if (w->startSystemMove()) {
                e->accept();
                return;
            }
        }
    }
    QWidget::mousePressEvent(e);
}
