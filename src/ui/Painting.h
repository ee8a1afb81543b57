#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

// Small drawing helpers shared by the views: rounded rectangles, capsules,
// one-sided rounding, hairline borders, dashed borders and soft shadows.
namespace Painting {

QPainterPath roundedRect(const QRectF &rect, qreal radius);
// Each corner with its own radius (0 = square corner).
QPainterPath roundedRect(const QRectF &rect, qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft);
// A rectangle whose short sides are half circles.
QPainterPath capsule(const QRectF &rect);

void fillRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color);
void fillCapsule(QPainter &p, const QRectF &rect, const QColor &color);
// Strokes the outline inside `rect` (inset by half the width), so a 1 px
// border stays crisp and within the shape.
void strokeRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal width = 1.0);
void strokeCapsule(QPainter &p, const QRectF &rect, const QColor &color, qreal width = 1.0);
// A dashed outline; `dash` and `gap` are in pixels.
void dashedRounded(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal width, qreal dash,
                   qreal gap);
// A filled circle.
void fillCircle(QPainter &p, const QRectF &rect, const QColor &color);

// Gives `widget` a soft drop shadow (colour with alpha, blur radius, offset).
void addShadow(QWidget *widget, const QColor &color, qreal blurRadius, qreal dx, qreal dy);

} // namespace Painting
