/*
 * Paints one coloured symbol in the middle of a fixed-size button and offers key presses to
 * FocusRing before the base class. The setters store a value and ask for a repaint; the layout is
 * not touched, as the constructor fixes the size.
 */
#include "ui/shell/SymbolButton.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QKeyEvent>
#include <QPainter>

SymbolButton::SymbolButton(const QString &symbol, int symbolPx, QSize frame, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolPx(symbolPx), m_frame(frame), m_color(TalvikTheme::ink2)
{
    setFixedSize(frame);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolButton::setSymbolColor(const QColor &c)
{
    if (m_color == c)
        return;
    m_color = c;
    update();
}

void SymbolButton::setSymbolPx(int px)
{
    if (m_symbolPx == px)
        return;
    m_symbolPx = px;
    update();
}

void SymbolButton::setBackground(const QColor &color, qreal radius)
{
    m_background = color;
    m_radius = radius;
    update();
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_background.isValid() && m_background.alpha() > 0)
        Painting::fillRounded(p, QRectF(rect()), m_radius, m_background);
    const QPixmap pm = Icons::pixmap(m_symbol, m_color, m_symbolPx, devicePixelRatioF());
    if (!pm.isNull()) {
        // The pixmap's size is in device pixels, the painter's in logical ones: 32 at ratio 2 is
        // 16, so a 28 px frame puts it at (28 - 16) / 2 = 6.
        const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
    }
    // Drawn last, so the ring lies over the background and symbol.
    if (FocusRing::visible(this))
        FocusRing::paint(p, QRectF(rect()), m_radius > 0 ? m_radius : 8);
}

void SymbolButton::keyPressEvent(QKeyEvent *e)
{
    if (!FocusRing::pressOnReturn(this, e))
        QAbstractButton::keyPressEvent(e);
}
