/*
 * Builds the framed panel around one tool's content and runs its opening and closing. The
 * constructor lays out the header, divider and scroll area once; the owner then shows the window
 * and calls takeInitialFocus(). Each showing also leads to sayName(), by a zero timer when the
 * window is active or else through m_nameWait, and m_nameSaid keeps the two routes from speaking
 * twice. The close button and Escape both end in m_onClose; the view does not hide itself but
 * leaves that to its owner.
 */
#include "ui/rail/EdgeBarPopoverView.h"

#include "ui/Announcer.h"
#include "ui/DividerLine.h"
#include "ui/FlatButton.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/PopoverContents.h"
#include "ui/shell/SymbolButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

EdgeBarPopoverView::EdgeBarPopoverView(EdgeBarTool tool, AppState *app, std::function<void()> onClose,
                                       QWidget *parent)
    : QWidget(parent), m_tool(tool), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("popover.") + rawValue(tool));
    setAccessibleName(EdgeBarTools::title(tool));
    setPalette(TalvikTheme::lightPalette());
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    auto *icon = new QLabel(this);
    const int iconPx = symbolPx(13);
    icon->setPixmap(Icons::pixmap(EdgeBarTools::icon(tool), TalvikTheme::brand, iconPx, devicePixelRatioF()));
    icon->setFixedSize(iconPx, iconPx);
    icon->setObjectName(QStringLiteral("popover.icon"));
    icon->setProperty("symbol", EdgeBarTools::icon(tool));
    header->addWidget(icon);
    QLabel *title = plainLabel(EdgeBarTools::title(tool), TalvikTheme::font(14, QFont::DemiBold), TalvikTheme::ink, this);
    title->setObjectName(QStringLiteral("popover.title"));
    header->addWidget(title);
    header->addStretch(1);
    m_close = new FlatButton(QString(), this);
    m_close->setSquare(24);
    m_close->setRadius(-1);
    m_close->setColors(TalvikTheme::ink3, TalvikTheme::surface);
    m_close->setSymbol(QStringLiteral("xmark"), symbolPx(11));
    m_close->setAccessibleName(QStringLiteral("닫기"));
    m_close->setToolTip(QStringLiteral("닫기"));
    // An empty callback is allowed and makes the button do nothing. The owner's callback clears
    // the active tool and hides the window, so this view outlives the click.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own: the content's controls take the focus and
    // scroll into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("popover.body"));
    body->setAutoFillBackground(false);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(14, 14, 14, 14);
    bodyColumn->setSpacing(12);
    // May be null for a tool without content, hence the QPointer checks here and in
    // takeInitialFocus().
    m_content = makePopoverContent(tool, app, body);
    if (m_content) {
        // A content that lists without end (QListView) takes the height
        // left and scrolls itself; the others sit at the top.
        const bool fills = m_content->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
        // ExpandFlag is a bit of the policy: Expanding and MinimumExpanding carry it, Preferred
        // and Fixed do not. A Preferred content therefore gets stretch 0 and the spacer below it
        // takes the spare height.
        bodyColumn->addWidget(m_content, fills ? 1 : 0);
        if (!fills)
            bodyColumn->addStretch(1);
    } else {
        bodyColumn->addStretch(1);
    }
    m_scroll->setWidget(body);
    column->addWidget(m_scroll, 1);
}

// Searches the whole content tree, not just its direct children. isVisibleTo(this) asks whether a
// field would show once this view does, so the choice also holds before the window is mapped. With
// no usable field the frame takes the focus, which keeps Escape working.
void EdgeBarPopoverView::takeInitialFocus()
{
    if (m_content) {
        for (QLineEdit *field : m_content->findChildren<QLineEdit *>()) {
            if (field->isVisibleTo(this) && field->isEnabled()) {
                field->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void EdgeBarPopoverView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // A window minimised and restored is not an opening.
    if (e->spontaneous())
        return;
    // Said once the focus is in the popover, after what a reader says of
    // the window and the focused control; said anyway when the window does
    // not become active (the focus stays where it was, and a reader says
    // nothing of the popover).
    m_nameSaid = false;
    // The zero timer runs after the current event is done, so a takeInitialFocus() call that
    // directly follows the showing has already moved the focus.
    if (isActiveWindow()) {
        QTimer::singleShot(0, this, &EdgeBarPopoverView::sayName);
        return;
    }
    m_nameWait.start(kNameWaitMs, this);
}

// Ends the wait early when the window becomes active within kNameWaitMs. The isActive() test
// limits this to an opening still waiting, so switching back to the window later says nothing.
void EdgeBarPopoverView::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && m_nameWait.isActive()) {
        m_nameWait.stop();
        QTimer::singleShot(0, this, &EdgeBarPopoverView::sayName);
    }
}

void EdgeBarPopoverView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != m_nameWait.timerId()) {
        QWidget::timerEvent(e);
        return;
    }
    // A QBasicTimer repeats until stopped, so it is stopped before the name is said.
    m_nameWait.stop();
    sayName();
}

void EdgeBarPopoverView::sayName()
{
    // A queued call can arrive after the popover was hidden again, or after the other route has
    // spoken; both end here.
    if (m_nameSaid || !isVisible())
        return;
    m_nameSaid = true;
    Announcer::say(this, EdgeBarTools::title(m_tool));
}

void EdgeBarPopoverView::keyPressEvent(QKeyEvent *e)
{
    // Escape closes, as the close button does.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (m_onClose)
            m_onClose();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The background is drawn here because auto-fill is off. The radius of 16 equals the one the
// popover window is given for its mask, so changing one means changing both.
void EdgeBarPopoverView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    Painting::fillRounded(p, r, 16, TalvikTheme::canvasBg);
    Painting::strokeRounded(p, r, 16, TalvikTheme::line, 1.0);
}
