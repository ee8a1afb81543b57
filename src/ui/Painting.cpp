/*
 * Builds rounded paths, paints them filled, stroked or dashed, and attaches drop shadows to
 * widgets. The rounded fills and strokes rest on one path builder that limits the radius, and a
 * capsule is the same shape with a radius of half the shorter side. The painting helpers save and
 * restore the painter, so the caller's pen, brush and hints survive.
 */
#include "ui/Painting.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace Painting {

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    // A radius above half the shorter side is cut to it: 30 in a 100 x 40 rectangle becomes 20.
    // The sides must not be negative, as std::clamp needs an upper bound no lower than 0.
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath roundedRect(const QRectF &rect, qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft)
{
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    auto clampR = [limit](qreal r) { return std::clamp(r, 0.0, limit); };
    const qreal tl = clampR(topLeft), tr = clampR(topRight), br = clampR(bottomRight), bl = clampR(bottomLeft);
    QPainterPath path;
    // The path runs clockwise from just after the top-left corner. Qt counts arc angles
    // anticlockwise from three o'clock, hence the sweeps of -90. A zero radius skips its arc, and
    // the two lines meet in a square corner.
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    if (tr > 0)
        path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    if (bl > 0)
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF &rect)
{
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

void fillRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(roundedRect(rect, radius));
    p.restore();
}

void fillCapsule(QPainter &p, const QRectF &rect, const QColor &color)
{
    fillRounded(p, rect, std::min(rect.width(), rect.height()) / 2, color);
}

void strokeRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal width)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width));
    // The pen lies half on each side of the path, so the radius shrinks along with the inset:
    // width 2 and radius 8 give an inset of 1 and a radius of 7, which puts the outer edge back at
    // 8.
    const qreal h = width / 2;
    p.drawPath(roundedRect(rect.adjusted(h, h, -h, -h), std::max(0.0, radius - h)));
    p.restore();
}

void strokeCapsule(QPainter &p, const QRectF &rect, const QColor &color, qreal width)
{
    strokeRounded(p, rect, std::min(rect.width(), rect.height()) / 2, color, width);
}

void dashedRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal width, qreal dash,
                   qreal gap)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    QPen pen(color, width);
    // Qt measures dash patterns in pen widths.
    const qreal w = width > 0 ? width : 1.0;
    // A dash of 6 pixels with a pen 2 wide is passed as 3.
    pen.setDashPattern({dash / w, gap / w});
    // Square caps would lengthen each dash by the pen width and eat into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    const qreal h = width / 2;
    p.drawPath(roundedRect(rect.adjusted(h, h, -h, -h), std::max(0.0, radius - h)));
    p.restore();
}

void fillCircle(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect);
    p.restore();
}

void addShadow(QWidget *widget, const QColor &color, qreal blurRadius, qreal dx, qreal dy)
{
    // The widget takes ownership of the effect and deletes the one it had, so a second call
    // replaces the first shadow.
    auto *effect = new QGraphicsDropShadowEffect(widget);
    effect->setColor(color);
    effect->setBlurRadius(blurRadius);
    effect->setOffset(dx, dy);
    widget->setGraphicsEffect(effect);
}

} // namespace Painting
