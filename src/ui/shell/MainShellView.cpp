#include "ui/shell/MainShellView.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "ui/Announcer.h"
#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/QuietRebuild.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/SpacesRail.h"
#include "ui/shell/StoreSaveBanner.h"
#include "ui/shell/SymbolButton.h"
#include "ui/shell/ToastCapsule.h"
#include "ui/shell/WorkspaceViews.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

namespace {

constexpr qreal panelRadius = 20;

// The side panel's white card with its two rounded left corners.
class ContextPanel : public QWidget {
public:
    explicit ContextPanel(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("contextPanel"));
        setFixedWidth(248);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(TalvikTheme::canvasBg);
        p.drawPath(Painting::roundedRect(QRectF(rect()), panelRadius, 0, 0, panelRadius));
    }
};

// Drawn over the panel's children: the rail colour outside the rounded
// corners (so no child paints into them) and the 1 px trailing line.
class PanelFrameOverlay : public QWidget {
public:
    explicit PanelFrameOverlay(QWidget *panel) : QWidget(panel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->installEventFilter(this);
        setGeometry(panel->rect());
        raise();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            raise();
        } else if (e->type() == QEvent::ChildAdded) {
            raise();
        }
        return QWidget::eventFilter(o, e);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        outside = outside.subtracted(Painting::roundedRect(QRectF(rect()), panelRadius, 0, 0, panelRadius));
        p.fillPath(outside, TalvikTheme::railBg);
        p.fillRect(QRect(width() - 1, 0, 1, height()), TalvikTheme::line);
    }
};

class MainContent : public QWidget {
public:
    explicit MainContent(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("mainContent")); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), TalvikTheme::canvasBg); }
};

// The main area is a section named after the workspace it shows. Not a pane:
// a screen reader reads every loose label under a named pane (or grouping)
// each time the focus comes into it from outside, so a return from a popover,
// a menu or the palette would re-read the whole workspace before the control.
// A section is passed over on the way in, and its texts are read as the user
// moves to them.
QAccessibleInterface *mainContentFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QWidget") && object && object->objectName() == QLatin1String("mainContent")
        && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Section);
    return nullptr;
}

// The controls Tab stops at below `region`, in the window's focus chain
// order, with the tests Qt's own Tab applies.
QList<QWidget *> tabStops(QWidget *region)
{
    QList<QWidget *> out;
    QWidget *window = region->window();
    QWidget *w = window;
    do {
        w = w->nextInFocusChain();
        if (w != region && region->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
            && w->isVisibleTo(window) && w->isEnabled())
            out.append(w);
    } while (w != window);
    return out;
}

} // namespace

MainShellView::MainShellView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    static const bool installed = [] {
        QAccessible::installFactory(mainContentFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("MainShellView"));
    setMinimumSize(960, 640);

    m_row = new QWidget(this);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new SpacesRail(app, m_row);
    row->addWidget(m_rail);

    // The panel slides in and out of a clip whose width animates; the panel
    // itself keeps its 248 px so its content never reflows.
    m_panelClip = new QWidget(m_row);
    m_panelClip->setObjectName(QStringLiteral("contextPanelClip"));
    m_panelClip->setFixedWidth(248);
    m_panelClip->installEventFilter(this);
    m_panel = new ContextPanel(m_panelClip);
    auto *panelCol = new QVBoxLayout(m_panel);
    panelCol->setContentsMargins(0, 0, 0, 0);
    panelCol->setSpacing(0);
    auto *header = new QWidget(m_panel);
    header->setObjectName(QStringLiteral("panelHeader"));
    header->setFixedHeight(56);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    headerRow->setSpacing(8);
    m_panelTitle = new QLabel(header);
    m_panelTitle->setObjectName(QStringLiteral("panel.title"));
    m_panelTitle->setFont(TalvikTheme::font(15, QFont::DemiBold));
    QPalette tp = m_panelTitle->palette();
    tp.setColor(QPalette::WindowText, TalvikTheme::ink);
    m_panelTitle->setPalette(tp);
    headerRow->addWidget(m_panelTitle);
    headerRow->addStretch(1);
    auto *search = new SymbolButton(QStringLiteral("magnifyingglass"), symbolPx(13), QSize(28, 28), header);
    search->setObjectName(QStringLiteral("panel.search"));
    search->setBackground(TalvikTheme::surface, 8);
    search->setToolTip(QStringLiteral("빠른 검색 (Ctrl+K)"));
    search->setAccessibleName(QStringLiteral("빠른 검색"));
    connect(search, &QAbstractButton::clicked, this, [this] { m_app->setShowCommandPalette(true); });
    headerRow->addWidget(search);
    auto *collapse = new SymbolButton(QStringLiteral("sidebar.left"), symbolPx(13), QSize(28, 28), header);
    m_panelCollapse = collapse;
    collapse->setObjectName(QStringLiteral("panel.collapse"));
    collapse->setToolTip(QStringLiteral("패널 접기 (Ctrl+[)"));
    collapse->setAccessibleName(QStringLiteral("패널 접기"));
    connect(collapse, &QAbstractButton::clicked, this, [this] { m_app->setSidebarCollapsed(true); });
    headerRow->addWidget(collapse);
    panelCol->addWidget(header);
    auto *divider = new QWidget(m_panel);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, TalvikTheme::lineSoft);
    divider->setPalette(dp);
    panelCol->addWidget(divider);
    auto *panelBodyHost = new QWidget(m_panel);
    panelBodyHost->setObjectName(QStringLiteral("panelBody"));
    m_panelBody = new QVBoxLayout(panelBodyHost);
    m_panelBody->setContentsMargins(0, 0, 1, 0); // keep clear of the trailing line
    m_panelBody->setSpacing(0);
    panelCol->addWidget(panelBodyHost, 1);
    new PanelFrameOverlay(m_panel);
    row->addWidget(m_panelClip);

    m_main = new MainContent(m_row);
    m_mainBody = new QVBoxLayout(m_main);
    m_mainBody->setContentsMargins(0, 0, 0, 0);
    m_mainBody->setSpacing(0);
    row->addWidget(m_main, 1);

    m_toast = new ToastCapsule(this);
    m_toast->hide();

    // A store that could not be saved is said above everything else until
    // it is saved.
    m_saveBanner = new StoreSaveBanner(this);
    m_saveBanner->setText(app->storeSaveProblem());
    connect(app, &AppState::storeSaveProblemChanged, this, [this] {
        m_saveBanner->setText(m_app->storeSaveProblem());
        layoutOverlays();
    });

    connect(app, &AppState::activeSpaceChanged, this, [this] {
        rebuildWorkspace();
        focusMainArea();
    });
    // A recording that starts is said once it runs, after the view shows
    // it (the meeting is inserted and the workspace switched as it starts).
    m_wasRecording = app->recorder()->isRecording();
    connect(app->recorder(), &AudioCaptureEngine::isRecordingChanged, this, [this] {
        const bool recording = m_app->recorder()->isRecording();
        if (recording && !m_wasRecording) {
            QWidget *focus = QApplication::focusWidget();
            m_stopTakesFocus = !m_palette && (!focus || focus == this || focus == m_main || m_main->isAncestorOf(focus));
            QMetaObject::invokeMethod(this, &MainShellView::recordingStarted, Qt::QueuedConnection);
        }
        m_wasRecording = recording;
    });
    connect(app, &AppState::sidebarCollapsedChanged, this, &MainShellView::applyCollapsed);
    connect(app, &AppState::showCommandPaletteChanged, this, &MainShellView::applyPalette);
    connect(app, &AppState::toastMessageChanged, this, &MainShellView::applyToast);

    // The panel starts in its final state: no animation, and the side view
    // that rebuildWorkspace() made is the one shown.
    rebuildWorkspace();
    finishPanelAnimation();
    applyPalette();
    applyToast();
}

void MainShellView::rebuildWorkspace()
{
    const WorkspaceSpace space = m_app->activeSpace();
    m_panelTitle->setText(WorkspaceViews::title(space));
    m_main->setAccessibleName(WorkspaceViews::title(space));
    {
        // The views are replaced whole: a screen reader hears one view go
        // and one come, not every widget of both.
        const QuietRebuild quiet({m_main});
        QPointer<QWidget> old = m_mainView;
        const bool focusInOld = old && old->isAncestorOf(QApplication::focusWidget());
        m_mainView = WorkspaceViews::createMainArea(space, m_app, m_main);
        m_mainBody->addWidget(m_mainView);
        m_mainView->show();
        // The focus in a view about to go moves once, straight into the new
        // one, rather than wandering through the old one as it is torn down.
        if (focusInOld)
            focusMainArea();
        if (old && old->isAncestorOf(QApplication::focusWidget()))
            m_main->setFocus(Qt::OtherFocusReason);
        delete old;
    }
    rebuildSideView();
}

void MainShellView::focusMainArea()
{
    // A switch made in the palette waits for the palette to close (it asks
    // for this again then); one made with the arrow keys on the rail's
    // buttons leaves the focus there for the next key, the newly checked
    // button being what is heard.
    if (m_palette || m_rail->choosingByKey())
        return;
    // A recording started from the main area: its "종료" is what the user
    // needs next.
    auto *area = qobject_cast<MeetingsDetailArea *>(m_mainView.data());
    if (m_stopTakesFocus && area && area->recordingBanner()->isVisibleTo(area)) {
        area->recordingBanner()->stopButton()->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QList<QWidget *> stops = tabStops(m_mainView ? m_mainView.data() : m_main);
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
    else
        m_main->setFocus(Qt::OtherFocusReason);
}

void MainShellView::recordingStarted()
{
    if (!m_app->recorder()->isRecording()) {
        m_stopTakesFocus = false;
        return;
    }
    // The focus goes to "종료" when it is in the main area (whose view the
    // start rebuilt) or nowhere named; in the rail or the side panel, or in
    // another window, it stays where the user put it.
    QWidget *focus = QApplication::focusWidget();
    const bool inMain = !focus || focus == this || focus == m_main || m_main->isAncestorOf(focus);
    auto *area = qobject_cast<MeetingsDetailArea *>(m_mainView.data());
    if (inMain && !m_palette && area && area->recordingBanner()->isVisible() && (!focus || focus->window() == window()))
        area->recordingBanner()->stopButton()->setFocus(Qt::OtherFocusReason);
    m_stopTakesFocus = false;
    Announcer::say(this, QStringLiteral("녹음을 시작했습니다"));
}

bool MainShellView::focusNextPrevChild(bool next)
{
    // Tab follows the screen's reading order: the workspace rail, the side
    // panel (header, then its view), then the main area, whichever of their
    // widgets were made first.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !m_row->isAncestorOf(focus) || m_palette)
        return QWidget::focusNextPrevChild(next);
    QList<QWidget *> order;
    for (QWidget *region : {static_cast<QWidget *>(m_rail), m_panel, m_main})
        order += tabStops(region);
    if (order.isEmpty())
        return QWidget::focusNextPrevChild(next);
    qsizetype at = order.indexOf(focus);
    if (at < 0) {
        // The main area itself (after a switch): Tab goes into it, Shift+Tab
        // back to the panel.
        if (focus != m_main)
            return QWidget::focusNextPrevChild(next);
        const QList<QWidget *> inMain = tabStops(m_main);
        at = inMain.isEmpty() ? order.size() : order.indexOf(inMain.first());
        at += next ? -1 : 0;
    }
    const qsizetype n = order.size();
    QWidget *to = order.at(((at + (next ? 1 : -1)) % n + n) % n);
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainShellView::rebuildSideView()
{
    const QuietRebuild quiet({m_panelBody->parentWidget()});
    delete m_sideView;
    if (m_app->sidebarCollapsed())
        return;
    m_sideView = WorkspaceViews::createSidePanel(m_app->activeSpace(), m_app, m_panelBody->parentWidget());
    m_panelBody->addWidget(m_sideView);
    m_sideView->show();
    // Tab goes from the panel's header into the panel, then to the main area,
    // as they stand on screen, whichever view was made first.
    QList<QWidget *> inPanel;
    for (QWidget *w = m_sideView->nextInFocusChain(); w != m_sideView && m_sideView->isAncestorOf(w);
         w = w->nextInFocusChain())
        inPanel.append(w);
    QWidget *previous = m_panelCollapse;
    for (QWidget *w : std::as_const(inPanel)) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void MainShellView::applyCollapsed()
{
    const bool collapsed = m_app->sidebarCollapsed();
    if (m_panelAnim)
        m_panelAnim->stop(); // deletes itself
    m_panel->setGraphicsEffect(nullptr);
    const int from = m_panelClip->isVisible() ? m_panelClip->width() : 0;
    if (!collapsed) {
        // Reopened: a new side-panel view, whatever the old one was doing.
        rebuildSideView();
        m_panelClip->show();
    }
    auto *group = new QParallelAnimationGroup(this);
    for (const char *prop : {"minimumWidth", "maximumWidth"}) {
        auto *a = new QPropertyAnimation(m_panelClip, prop, group);
        a->setDuration(160);
        a->setEasingCurve(QEasingCurve::OutCubic);
        a->setStartValue(from);
        a->setEndValue(collapsed ? 0 : 248);
        group->addAnimation(a);
    }
    auto *effect = new QGraphicsOpacityEffect(m_panel);
    m_panel->setGraphicsEffect(effect);
    auto *fadeAnim = new QPropertyAnimation(effect, "opacity", group);
    fadeAnim->setDuration(160);
    fadeAnim->setEasingCurve(QEasingCurve::OutCubic);
    fadeAnim->setStartValue(collapsed ? 1.0 : 0.0);
    fadeAnim->setEndValue(collapsed ? 0.0 : 1.0);
    group->addAnimation(fadeAnim);
    connect(group, &QAbstractAnimation::finished, this, &MainShellView::finishPanelAnimation);
    m_panelAnim = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainShellView::finishPanelAnimation()
{
    if (m_panelAnim)
        m_panelAnim->stop();
    m_panel->setGraphicsEffect(nullptr);
    if (m_app->sidebarCollapsed()) {
        // The side-panel view lives only while the panel is open.
        const QuietRebuild quiet({m_panelBody->parentWidget()});
        delete m_sideView;
        m_panelClip->hide();
        m_panelClip->setFixedWidth(0);
    } else {
        m_panelClip->setFixedWidth(248);
        m_panelClip->show();
    }
}

bool MainShellView::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_panelClip && e->type() == QEvent::Resize)
        m_panel->setGeometry(m_panelClip->width() - 248, 0, 248, m_panelClip->height());
    return QWidget::eventFilter(o, e);
}

// Fades `w` between two opacities with an ease-out curve, then calls `done`.
static void fade(QWidget *w, qreal from, qreal to, int ms, std::function<void()> done)
{
    auto *effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(from);
    w->setGraphicsEffect(effect);
    auto *anim = new QPropertyAnimation(effect, "opacity", w);
    anim->setDuration(ms);
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(anim, &QPropertyAnimation::finished, w, [done = std::move(done)] {
        if (done)
            done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainShellView::applyPalette()
{
    if (m_app->showCommandPalette()) {
        if (!m_palette) {
            m_palette = new CommandPaletteOverlay(m_app, this);
            m_palette->setGeometry(rect());
            m_palette->show();
            m_toast->raise();
            m_palette->focusSearch();
            connect(m_palette, &CommandPaletteOverlay::viewChosen, this, [this](const QString &outcome) {
                focusMainArea();
                Announcer::say(this, outcome);
            });
            QPointer<CommandPaletteOverlay> p = m_palette;
            fade(m_palette, 0.0, 1.0, 140, [p] {
                if (p)
                    p->setGraphicsEffect(nullptr); // no off-screen rendering once shown
            });
        }
    } else if (m_palette) {
        // Discarded with its search text; the next opening starts empty. It
        // fades out without taking input meanwhile.
        CommandPaletteOverlay *leaving = m_palette;
        m_palette = nullptr;
        leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The focus goes straight to where the palette sends it; parked on
        // this unnamed view only when it has nowhere to go.
        if (leaving->isAncestorOf(QApplication::focusWidget()))
            leaving->returnFocus();
        if (leaving->isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
        leaving->setEnabled(false);
        QPointer<CommandPaletteOverlay> p = leaving;
        fade(leaving, 1.0, 0.0, 140, [p] {
            if (p)
                p->deleteLater();
        });
    }
}

void MainShellView::applyToast()
{
    const auto message = m_app->toastMessage();
    if (message) {
        m_toast->setText(*message);
        m_toast->appear(rect());
    } else {
        m_toast->disappear();
    }
}

void MainShellView::layoutOverlays()
{
    int bannerHeight = 0;
    if (m_saveBanner->isVisibleTo(this)) {
        bannerHeight = m_saveBanner->heightForWidth(width());
        if (bannerHeight < 0)
            bannerHeight = m_saveBanner->sizeHint().height();
    }
    m_saveBanner->setGeometry(0, 0, width(), bannerHeight);
    m_row->setGeometry(rect().adjusted(0, bannerHeight, 0, 0));
    if (m_palette)
        m_palette->setGeometry(rect());
    m_toast->place(rect());
}

void MainShellView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutOverlays();
}

void MainShellView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), TalvikTheme::railBg);
}
