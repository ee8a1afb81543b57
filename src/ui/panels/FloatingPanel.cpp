#include "ui/panels/FloatingPanel.h"

#include "platform/X11WindowHints.h"
#include "ui/panels/PanelWidgets.h"
#include "ui/TalvikTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {
constexpr int kCloseSide = 22;
constexpr int kCloseInset = 8;
} // namespace

FloatingPanel::FloatingPanel(const QSize &size, const QString &accessibleName)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // A panel neither keeps the process alive nor ends it when it closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(size);
    setAccessibleName(accessibleName);
    setWindowTitle(accessibleName);
    setPalette(TalvikTheme::lightPalette());
    setAutoFillBackground(false);

    m_close = new PanelButton(QString(), this);
    m_close->setObjectName(QStringLiteral("panel.close"));
    m_close->setAccessibleName(QStringLiteral("닫기"));
    m_close->setToolTip(QStringLiteral("닫기"));
    m_close->setSymbol(QStringLiteral("xmark"), 14);
    m_close->setSquare(kCloseSide);
    m_close->setRadius(-1);
    m_close->setColors(TalvikTheme::ink3, Qt::transparent);
    connect(m_close, &QAbstractButton::clicked, this, &QWidget::hide);
}

void FloatingPanel::setContent(QWidget *content)
{
    m_content = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
    m_close->raise();
}

void FloatingPanel::present(const QPoint &topLeft, QWidget *focusTarget)
{
    const bool wasVisible = isVisible();
    // The native window must exist before its properties can be set. A
    // window manager drops them when the panel is hidden, so each showing
    // sets them again: before the mapping they reach the window manager with
    // it, and the messages sent after it reach one that had not yet let go of
    // the hidden panel when they were written.
    winId();
    if (!wasVisible)
        X11WindowHints::makeFloatingPanel(windowHandle());
    move(topLeft);
    show();
    if (!wasVisible)
        X11WindowHints::makeFloatingPanel(windowHandle());
    // Not a plain raise, which some window managers take as a plea for
    // attention.
    X11WindowHints::raise(windowHandle());
    activateWindow();
    if (QWindow *w = windowHandle())
        w->requestActivate();
    if (focusTarget)
        focusTarget->setFocus(Qt::ActiveWindowFocusReason);
}

void FloatingPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TalvikTheme::canvasBg);
    p.setPen(TalvikTheme::line);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void FloatingPanel::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(rect());
    m_close->move(width() - kCloseSide - kCloseInset, kCloseInset);
    m_close->raise();
}

void FloatingPanel::moveEvent(QMoveEvent *e)
{
    QWidget::moveEvent(e);
    if (onMoved)
        onMoved();
}

void FloatingPanel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    if (onPressed)
        onPressed();
    // The window manager moves the panel where it can; otherwise (no window
    // manager, as on a bare X server) the panel follows the pointer itself.
    if (QWindow *w = windowHandle(); w && w->startSystemMove()) {
        e->accept();
        return;
    }
    m_dragging = true;
    m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    e->accept();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - m_dragOffset);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent *e)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(e);
}

void FloatingPanel::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}
